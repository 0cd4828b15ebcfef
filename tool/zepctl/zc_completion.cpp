// The bash completion script, made from the command table.
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "zc_cli.h"

namespace zepctl {

std::string bash_completion()
{
    // After a global option that takes a value: how to complete it.
    std::string globals, value_cases;
    for (const auto &gr : global_options()) {
        std::string names = gr.names;
        std::replace(names.begin(), names.end(), ',', ' ');
        globals += " " + names;
        if (gr.value == nullptr || gr.attached)
            continue;
        std::string pattern = gr.names;
        std::replace(pattern.begin(), pattern.end(), ',', '|');
        const std::string_view how = gr.completes;
        const std::string action = how == "file" ? "-f"
                                   : how == "dir" ? "-d"
                                   : how.empty()  ? ""
                                                  : "-W \"" + std::string(how) + "\"";
        value_cases += "    " + pattern + ")" +
                       (action.empty() ? " return ;;\n" : " COMPREPLY=($(compgen " + action + " -- \"$cur\")); return ;;\n");
    }

    // What may follow each command path, and the command options taking a value.
    std::map<std::string, std::string, std::less<>> next;
    std::set<std::string, std::less<>> value_flags;
    for (const auto &row : commands()) {
        const std::string head(first_word(row.path));
        if (next[""].find(" " + head + " ") == std::string::npos)
            next[""] += " " + head + " ";
        if (row.path != head)
            next[head] += " " + std::string(last_word(row.path));
        std::string &own = next[std::string(row.path)];
        own += " --help";
        for (const auto &f : row.flags) {
            own += std::string(" --") + f.name;
            if (f.value != nullptr)
                value_flags.insert(std::string("--") + f.name);
        }
    }
    next[""] += " --help --version" + globals;

    std::string paths, lists, value_pattern;
    for (const auto &[path, words] : next) {
        std::string list;
        for (size_t at = 0; at < words.size();) {  // one space between words
            const size_t end = std::min(words.find(' ', at), words.size());
            if (end > at)
                list += (list.empty() ? "" : " ") + words.substr(at, end - at);
            at = end + 1;
        }
        lists += "    \"" + path + "\") words=\"" + list + "\" ;;\n";
        if (!path.empty())
            paths += (paths.empty() ? "\"" : "|\"") + path + "\"";
    }
    for (const auto &f : value_flags)
        value_pattern += (value_pattern.empty() ? "" : "|") + f;

    return "# bash completion for zepctl, made by zepctl from its command table\n"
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
           "        " + paths + ") path=${path:+$path }$w ;;\n"
           "        esac\n"
           "    done\n"
           "    case $prev in\n" + value_cases +
           "    " + value_pattern + ") return ;;\n"
           "    esac\n"
           "    case $path in\n" + lists +
           "    *) words= ;;\n"
           "    esac\n"
           "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
           "}\n"
           "complete -F _zepctl zepctl\n";
}

}  // namespace zepctl
