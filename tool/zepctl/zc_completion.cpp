// The bash completion script, made from the command table.
#include <algorithm>
#include <map>
#include <set>
#include <initializer_list>
#include <string>
#include <string_view>

#include "zc_cli.h"

namespace zepctl {

namespace {

// Pieces joined into one string (appends only: no temporaries for the
// optimiser to misjudge).
std::string join(std::initializer_list<std::string_view> pieces)
{
    std::string out;
    for (const auto piece : pieces)
        out.append(piece);
    return out;
}

// `words` with single spaces between them.
std::string word_list(std::string_view words)
{
    std::string list;
    // Each pass cuts one word. On the last one find gives npos, which min clamps to the end of the
    // text. Doubled, leading and trailing spaces give an empty word, which is skipped: " a  b"
    // becomes "a b". Callers can therefore append words with spaces on either side.
    for (size_t at = 0; at < words.size();) {
        const size_t end = std::min(words.find(' ', at), words.size());
        if (end > at)
            list.append(list.empty() ? "" : " ").append(words.substr(at, end - at));
        at = end + 1;
    }
    return list;
}

// The cases after a global option that takes a word: how to complete it.
std::string global_value_cases(std::string &globals)
{
    // The function also fills `globals`, with every global option's names whether or not it takes
    // a value, so the caller must run it before it uses that string.
    std::string cases;
    for (const auto &gr : global_options()) {
        std::string names = gr.names;
        // Aliases are comma-separated in the table. The word list needs them apart by spaces and
        // the shell pattern below needs them apart by bars: "-a,--all" gives "-a --all" here and
        // "-a|--all" there.
        std::replace(names.begin(), names.end(), ',', ' ');
        globals.append(" ").append(names);
        if (gr.value == nullptr || gr.attached)
            continue;
        std::string pattern = gr.names;
        std::replace(pattern.begin(), pattern.end(), ',', '|');
        const std::string_view how = gr.completes;
        cases.append("    ").append(pattern).append(")");
        // Nothing is known about the value, so the script returns with no suggestions rather than
        // offering commands in its place.
        if (how.empty()) {
            cases.append(" return ;;\n");
            continue;
        }
        cases.append(" COMPREPLY=($(compgen ");
        // "file" and "dir" select compgen's own file and directory completion; any other text is
        // taken as the list of words to offer.
        if (how == "file" || how == "dir")
            cases.append(how == "file" ? "-f" : "-d");
        else
            cases.append("-W \"").append(how).append("\"");
        cases.append(" -- \"$cur\")); return ;;\n");
    }
    return cases;
}

}  // namespace

// Two tables are gathered from the commands: `next` maps a path typed so far to the words that may
// follow it, and `value_flags` holds the options whose next word is a value. Both are then written
// out as shell case branches. For "var get" and "var set", next[""] gets "var" once, next["var"]
// gets "get set", and each full path gets its own options.
std::string bash_completion()
{
    std::string globals;
    const std::string value_cases = global_value_cases(globals);

    // What may follow each command path, and the command options taking a value.
    std::map<std::string, std::string, std::less<>> next;
    std::set<std::string, std::less<>> value_flags;
    for (const auto &row : commands()) {
        const std::string_view head = first_word(row.path);
        std::string &top = next[""];
        // The spaces around the word make this a whole-word search, so a command is not missed
        // because its name is part of a longer one already listed.
        if (top.find(join({" ", head, " "})) == std::string::npos)
            top.append(join({" ", head, " "}));
        if (row.path != head)
            next[std::string(head)].append(" ").append(last_word(row.path));
        // For a one-word command this is the same entry that its subcommands would go to, so
        // everything here must append and not assign.
        std::string &own = next[std::string(row.path)];
        own.append(" --help");
        for (const auto &f : row.flags) {
            own.append(" --").append(f.name);
            if (f.value != nullptr)
                value_flags.insert(join({"--", f.name}));
        }
    }
    next[""].append(" --help --version").append(globals);

    std::string paths, lists, value_pattern;
    // The map is sorted, so the script comes out in the same order each time. The empty path gets
    // a word list, used before a command is typed, but no place in `paths`, since a typed word
    // never leads back to it.
    for (const auto &[path, words] : next) {
        lists.append(join({"    \"", path, "\") words=\"", word_list(words), "\" ;;\n"}));
        if (!path.empty())
            paths.append(join({paths.empty() ? "\"" : "|\"", path, "\""}));
    }
    for (const auto &f : value_flags)
        value_pattern.append(value_pattern.empty() ? "" : "|").append(f);

    // The script walks the words before the cursor and lengthens `path` only when the result is a
    // known path, so options and arguments in between are passed over. After "lock --" it
    // completes command names. The previous word is looked at before the path, because an option's
    // value takes precedence over the words that could follow the command.
    return join({"# bash completion for zepctl, made by zepctl from its command table\n"
                 "_zepctl()\n"
                 "{\n"
                 "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
                 "    local path= i w words\n"
                 "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
                 "        w=${COMP_WORDS[i]}\n"
                 "        if [[ $w == -- && $path == lock ]]; then\n"
                 "            COMPREPLY=($(compgen -c -- \"$cur\"))\n"
                 "            return\n"
                 "        fi\n"
                 "        case \"${path:+$path }$w\" in\n"
                 "        ",
                 paths,
                 ") path=${path:+$path }$w ;;\n"
                 "        esac\n"
                 "    done\n"
                 "    case $prev in\n",
                 value_cases, "    ", value_pattern,
                 ") return ;;\n"
                 "    esac\n"
                 "    case $path in\n",
                 lists,
                 "    *) words= ;;\n"
                 "    esac\n"
                 "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
                 "}\n"
                 "complete -F _zepctl zepctl\n"});
}

}  // namespace zepctl
