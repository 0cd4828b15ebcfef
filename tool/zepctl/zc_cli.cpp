/*
 * Builds a CLI11 application from the global option and command tables, parses argv with it and
 * hands back a Parsed. Parser creates one Slots per command; CLI11 writes the words into that
 * storage, and after a successful parse the slot of the chosen command is copied into an
 * Invocation. Numbers are checked while parsing but stay text in the Invocation. Help and version
 * end as `done`, and a parse error becomes a one-line hint. The storage is kept in deques because
 * CLI11 holds references into it while more rows are added.
 */
#include "zc_cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string_view>

namespace zepctl {
namespace {

// CLI11 takes an empty result as valid and other text as the error message. The parsed number is
// thrown away; only the check matters here.
CLI::Validator kind_check(Kind kind)
{
    switch (kind) {
    case Kind::i32:
        return CLI::Validator(
            [](std::string &s) {
                int32_t v = 0;
                return parse_i32(s, v) ? std::string() : "'" + s + "' is not a 32-bit integer";
            },
            "");
    case Kind::u32:
        return CLI::Validator(
            [](std::string &s) {
                uint32_t v = 0;
                return parse_u32(s, v) ? std::string() : "'" + s + "' is not an unsigned 32-bit integer";
            },
            "");
    case Kind::text:
    case Kind::word: break;
    }
    return CLI::Validator([](std::string &) { return std::string(); }, "");
}

// Where CLI11 stores each command's words until they go into an Invocation.
struct Slots {
    const CommandRow *row = nullptr;
    CLI::App *app = nullptr;
    // Deques, not vectors: emplace_back on a deque leaves existing elements in place, so the
    // pointers below and CLI11's references stay valid.
    std::deque<std::string> single;
    std::deque<std::vector<std::string>> many;
    std::deque<bool> switches;
    std::vector<std::pair<std::string, std::string *>> singles;
    std::vector<std::pair<std::string, std::vector<std::string> *>> lists;
    std::vector<std::pair<std::string, bool *>> flags;

    // A single value left empty gets no entry, so an absent option and an empty string look the
    // same. Lists and switches always get an entry, even when empty or false.
    Invocation invocation() const
    {
        Invocation inv;
        for (const auto &[name, s] : singles)
            if (!s->empty())
                inv.values[name] = {*s};
        for (const auto &[name, l] : lists)
            inv.values[name] = *l;
        for (const auto &[name, b] : flags)
            inv.switches[name] = *b;
        return inv;
    }
};

void add_arg(Slots &s, const ArgRow &a)
{
    CLI::Option *o = nullptr;
    if (a.count == Count::many) {
        s.lists.emplace_back(a.name, &s.many.emplace_back());
        o = s.app->add_option(a.name, *s.lists.back().second, a.help);
    } else {
        s.singles.emplace_back(a.name, &s.single.emplace_back());
        o = s.app->add_option(a.name, *s.singles.back().second, a.help);
        // Only Count::one is mandatory. Other single arguments, and lists, may be left out.
        if (a.count == Count::one)
            o->required();
    }
    o->type_name(a.kind == Kind::i32 ? "INT32" : a.kind == Kind::u32 ? "UINT32" : "TEXT")->check(kind_check(a.kind));
}

void add_flag(Slots &s, const FlagRow &f)
{
    const std::string name = std::string("--") + f.name;
    // A flag row without a value name is a plain switch; with one it takes a value, collected in a
    // list if it may repeat.
    if (f.value == nullptr) {
        s.flags.emplace_back(f.name, &s.switches.emplace_back(false));
        s.app->add_flag(name, *s.flags.back().second, f.help);
        return;
    }
    CLI::Option *o = nullptr;
    if (f.repeat) {
        s.lists.emplace_back(f.name, &s.many.emplace_back());
        o = s.app->add_option(name, *s.lists.back().second, f.help);
    } else {
        s.singles.emplace_back(f.name, &s.single.emplace_back());
        o = s.app->add_option(name, *s.singles.back().second, f.help);
    }
    o->type_name(f.value)->check(kind_check(f.kind));
}

// The first words that are not options: what was meant as the command.
std::vector<std::string> command_words(int argc, char **argv)
{
    std::vector<std::string> words;
    // Two words are enough, as a command path is compared by its first and last word.
    for (int i = 1; i < argc && words.size() < 2; ++i) {
        const std::string_view a = argv[i];
        if (a == "--")
            break;
        if (a.size() > 1 && a[0] == '-') {
            for (const auto &g : global_options()) {
                const std::string_view names = g.names;
                // The table joins short and long names with a comma, so "-C" matches the start of
                // "-C,--api-socket" and "--api-socket" its end. "--api-socket=x" matches neither,
                // and rightly skips no extra word.
                const bool named = names == a || names.starts_with(std::string(a) + ",") ||
                                   names.ends_with("," + std::string(a));
                if (named && g.value != nullptr && !g.attached)
                    ++i;  // its value follows
            }
            continue;
        }
        words.emplace_back(a);
    }
    return words;
}

// "unknown command 'x'" when the words name no command, else "".
std::string unknown_command(int argc, char **argv)
{
    const auto words = command_words(argc, argv);
    if (words.empty())
        return "";
    bool head = false;
    for (const auto &row : commands()) {
        if (first_word(row.path) != words[0])
            continue;
        head = true;
        // Either the first word is a whole command, or the second completes the path: "a b" is
        // matched by the words a and b.
        if (row.path == words[0] || (words.size() > 1 && last_word(row.path) == words[1]))
            return "";
    }
    if (!head)
        return "unknown command '" + words[0] + "'";
    // A group name alone is not unknown, just incomplete, so CLI11's own message is used for it.
    return words.size() > 1 ? "unknown command '" + words[0] + " " + words[1] + "'" : "";
}

// Turns "a\nb\n" into "a b", since a hint has to fit on one line.
std::string one_line(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Looks at whole words after the program name, whatever their position, so "--json=true" does not
// match "--json". argc must be at least 1.
bool has_word(int argc, char **argv, std::string_view word)
{
    return std::any_of(argv + 1, argv + argc, [&](const char *a) { return word == a; });
}

// The CLI11 application made from the tables, with the storage it fills.
class Parser {
public:
    explicit Parser(Globals &g)
        : app_("zepctl: ask the local update agent anything from a shell or a script.", "zepctl"), g_(g)
    {
        // Set before any subcommand is added, because subcommands inherit it when they are
        // created. It lets global options also follow the command.
        app_.fallthrough();
        app_.require_subcommand(1);
        app_.set_version_flag("--version", "zepctl " ZEPCTL_VERSION);
        app_.footer("Exit status: 0 success, 1 refused or failed, 2 usage error, 3 agent unreachable,\n"
                    "4 no answer within --timeout, 5 check --wait: the check failed. See zepctl(1).");
        add_globals();
        for (const auto &row : commands())
            add_command(row);
    }

    // Parses into `p`: the command to run, or what was printed, or the hint.
    void parse(int argc, char **argv, Parsed &p)
    {
        try {
            app_.parse(argc, argv);
        } catch (const CLI::Success &e) {  // --help, --version
            p.what = Parsed::What::done;
            p.status = app_.exit(e);
            return;
        } catch (const CLI::ParseError &e) {
            p.what = Parsed::What::usage;
            p.hint = hint(argc, argv, e);
            // A failed parse may stop before the bound variables are filled, so the words are
            // searched directly to learn the wanted error format.
            g_.json = has_word(argc, argv, "--json");
            return;
        }
        parse_u32(timeout_, g_.timeout_ms);
        uint32_t level = 0;
        // verbose_ stays empty when the option is absent; the default level is then kept.
        if (parse_u32(verbose_, level))
            g_.verbose = static_cast<int>(level);
        // Exactly one subcommand is required at each level, so one slot at most matches.
        for (const auto &s : slots_)
            if (s.app->parsed()) {
                p.command = s.row;
                p.invocation = s.invocation();
            }
    }

private:
    void add_globals()
    {
        for (const auto &gr : global_options()) {
            const std::string_view names = gr.names;
            CLI::Option *o = nullptr;
            if (names == "--json")
                o = app_.add_flag(gr.names, g_.json, gr.help);
            else if (gr.attached)
                o = app_.add_flag(std::string(gr.names) + "{1}", verbose_, gr.help)->check(kind_check(Kind::u32));
            else
                o = app_.add_option(gr.names, value_of(names), gr.help);
            if (gr.value != nullptr)
                o->type_name(gr.value);
        }
        // get_option throws if the name is missing, so the global table must keep its --timeout
        // and --transport rows.
        app_.get_option("--timeout")->check(kind_check(Kind::u32));
        app_.get_option("--transport")->check(CLI::IsMember({"auto", "socket", "management-agent"}));
        app_.add_flag("--bash-completion", completion_)->group("");  // used by the build
    }

    // Compares the table's full name string. Names not listed here fall through to timeout_, so a
    // new global option with a value needs its own branch.
    std::string &value_of(std::string_view names)
    {
        if (names == "-C,--api-socket")
            return g_.api_socket;
        if (names == "--notify-dir")
            return g_.notify_dir;
        if (names == "--transport")
            return g_.transport;
        return timeout_;
    }

    void add_command(const CommandRow &row)
    {
        CLI::App *parent = &app_;
        if (row.path.find(' ') != std::string_view::npos) {
            const std::string group(first_word(row.path));
            auto it = groups_.find(group);
            // The first row of a group creates it and later rows reuse it. For "a b" the group is
            // a and the subcommand b.
            if (it == groups_.end()) {
                it = groups_.emplace(group, app_.add_subcommand(group, group_summary(group))).first;
                it->second->require_subcommand(1);
            }
            parent = it->second;
        }
        Slots &s = slots_.emplace_back();
        // This address ends up in Parsed::command, which outlives the parser, so the command table
        // must outlive both.
        s.row = &row;
        s.app = parent->add_subcommand(std::string(last_word(row.path)), row.summary);
        for (const auto &a : row.args)
            add_arg(s, a);
        for (const auto &f : row.flags)
            add_flag(s, f);
    }

    // One line: what is wrong, and where to read more.
    std::string hint(int argc, char **argv, const CLI::ParseError &e) const
    {
        std::string where = "zepctl";
        // Points to the narrowest help that applies: the command if one was recognised, else its
        // group, else zepctl itself.
        for (const auto &s : slots_)
            if (s.app->parsed())
                return reason(argc, argv, e) + " (see '" + where + " " + std::string(s.row->path) + " --help')";
        for (const auto &[name, group] : groups_)
            if (group->parsed())
                where += " " + name;
        return reason(argc, argv, e) + " (see '" + where + " --help')";
    }

    // Prefers the table's own "unknown command" text, as CLI11's message may not name the mistyped
    // word.
    static std::string reason(int argc, char **argv, const CLI::ParseError &e)
    {
        std::string what = unknown_command(argc, argv);
        return what.empty() ? one_line(e.what()) : what;
    }

    CLI::App app_;
    Globals &g_;
    // Kept as text so that kind_check can judge the words first; "5000" is the timeout when none
    // is given.
    std::string timeout_ = "5000", verbose_;
    bool completion_ = false;
    std::map<std::string, CLI::App *, std::less<>> groups_;
    std::deque<Slots> slots_;
};

}  // namespace

Parsed parse_command_line(int argc, char **argv)
{
    Parsed p;
    // Handled before a Parser exists, because a normal parse would insist on a subcommand.
    if (has_word(argc, argv, "--bash-completion")) {
        p.what = Parsed::What::done;
        p.print_completion = true;
        return p;
    }
    // The parser keeps a reference to p.globals and fills it in place, so `p` must be declared
    // before it.
    Parser parser(p.globals);
    parser.parse(argc, argv, p);
    return p;
}

}  // namespace zepctl
