/*
 * Builds the bash, zsh and fish completion scripts by splicing words from the option table into
 * fixed shell text. CompletionScript picks the builder. For bash and zsh, ValuedNames lists the
 * options that take a value, ValueArms writes the case arms that offer those values, and both
 * scripts embed kReadLine, which works on variables the text before it must have set. The fish
 * script instead declares each option with a complete command and leaves most of the parsing to
 * fish.
 */
#include "zandrel-k8s-agent/completion_scripts.hpp"

#include <vector>

#include "text/strings.hpp"
#include "zandrel-k8s-agent/options.hpp"

namespace app {
namespace {

using Kind = ValueChoices::Kind;

std::string Joined(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) joined += (joined.empty() ? "" : " ") + word;
  return joined;
}

// Naming the vector type picks the overload above, which does the joining.
std::string Joined(std::span<const std::string_view> words) {
  return Joined(std::vector<std::string>(words.begin(), words.end()));
}

// The names and letters of the text options, each once.
std::vector<std::string> ValuedNames() {
  std::vector<std::string> names;
  // Name and letter are tested apart and listed apart, because the scripts look up the option as
  // it was typed.
  for (const OptionText& option : OptionTable())
    for (std::string_view name : {option.name, option.letter})
      if (!name.empty() && TakesValue(name)) names.emplace_back(name);
  return names;
}

// One arm of the shell's case statement per text option whose values can be offered; shown
// gives the lines of the arm's body for each kind of choice.
template <typename Body>
std::string ValueArms(Body shown) {
  std::string arms;
  // An option with no choices gets no arm: the case then matches nothing and the script offers
  // nothing for its value.
  for (const std::string& name : ValuedNames())
    if (ValueChoices choices = OptionValues(name); choices.kind != Kind::kNothing) {
      // The indentation fits the arms into the case statement of both scripts, which stands two
      // levels deep in the function.
      arms += "            " + name + ")\n";
      for (const std::string& line : shown(choices)) arms += "                " + line + "\n";
      arms += "                ;;\n";
    }
  return arms;
}

// The words separated by spaces, the line broken before a word that would end past the 78th
// column, the lines after the first indented by indent; first is the width the first line's
// start takes.
std::string Wrapped(const std::vector<std::string>& words, size_t first, size_t indent) {
  std::string wrapped;
  size_t column = first;
  for (const std::string& word : words) {
    if (!wrapped.empty()) {
      // With column at 70, a word of 7 bytes ends at 70 + 1 + 7 = 78 and stays; one of 8 goes to
      // the next line. The first word is never moved, and a word too long for any line stands
      // alone on its own.
      const bool fits = column + 1 + word.size() <= 78;
      wrapped += fits ? " " : "\n" + std::string(indent, ' ');
      column = fits ? column + 1 : indent;
    }
    wrapped += word;
    column += word.size();
  }
  return wrapped;
}

// The pieces of the line read as the parser reads them: the options end at the first other
// word, and a text option without "=" takes the next word as its value. After it, $option is
// the option whose value is being completed, if any, and $kubeconfig the kubeconfig named
// earlier on the line. The same text serves bash and zsh.
constexpr const char* kReadLine = R"(    while ((i < n)); do
        word=${w[i]}
        [[ $word == -?* && $word != -- ]] || return 1
        name=${word#-}
        name=${name#-}
        if [[ $name == *=* ]]; then
            [[ ${name%%=*} == kubeconfig ]] && kubeconfig=${name#*=}
        elif [[ " ${valued[*]} " == *" $name "* ]]; then
            if ((i + 1 == n)); then option=$name; break; fi
            [[ $name == kubeconfig ]] && kubeconfig=${w[i+1]}
            i=$((i + 1))
        fi
        i=$((i + 1))
    done
    kubeconfig=${kubeconfig/#\~\//$HOME/}
    if [[ -z $option && $cur == -?*=* ]]; then
        option=${cur%%=*}
        option=${option#-}
        option=${option#-}
        [[ " ${valued[*]} " == *" $option "* ]] || return 1
)";

std::string Bash() {
  const std::string arms = ValueArms([](const ValueChoices& choices) -> std::vector<std::string> {
    switch (choices.kind) {
      case Kind::kFiles:
        // The filenames option lets bash treat the candidates as paths, adding a slash to
        // directories and quoting special characters.
        return {"compopt -o filenames 2>/dev/null",
                "mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")"};
      case Kind::kContexts:
        // Context names come from the user's kubeconfig, and compgen -W would split and expand
        // them; the helper compares each line as it stands.
        return {"_zandrel_k8s_agent_contexts \"$kubeconfig\""};
      case Kind::kWords:
        // The words land inside double quotes and compgen splits them again, so a word in the
        // table must hold no space, quote or dollar sign.
        return {"mapfile -t COMPREPLY < <(compgen -W \"" + Joined(choices.words) +
                "\" -- \"$cur\")"};
      // ValueArms skips this kind before calling; the case only keeps the switch complete.
      case Kind::kNothing:
        break;
    }
    return {};
  });
  // The words before the cursor are first put back together: "--kubeconfig", "=" and "dev" become
  // one "--kubeconfig=dev" in w. Then n is the index of the word being completed, and kReadLine
  // reads the words before it. kReadLine ends inside an open if, which the text after it must
  // close with fi. The prefix is put back on the candidates only when bash kept the word whole,
  // since bash then replaces the name along with the value. Line breaks in long and single do no
  // harm, as compgen splits at them too.
  return R"(# bash completion for zandrel-k8s-agent                    -*- shell-script -*-
# Made by "zandrel-k8s-agent --completion bash" from the tool's option table.

# The contexts of kubeconfig $1 (or the one kubectl finds) that begin with $cur.
_zandrel_k8s_agent_contexts() {
    local name
    while IFS= read -r name; do
        [[ -n $name && $name == "$cur"* ]] && COMPREPLY+=("$name")
    done < <(kubectl config get-contexts -o name ${1:+"--kubeconfig=$1"} \
        2>/dev/null)
}

_zandrel_k8s_agent() {
    local -a w=() valued=()" +
         Wrapped(ValuedNames(), 26, 8) + ")\n    local long=\"" +
         Wrapped(OptionSpellings("--"), 16, 8) + "\"\n    local single=\"" +
         Wrapped(OptionSpellings("-"), 18, 8) + "\"\n" +
         R"(    local i word name option= kubeconfig= cur prefix= joined=
    COMPREPLY=()
    # bash splits "--name=value" at "=" (COMP_WORDBREAKS): joined again here.
    for ((i = 1; i <= COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == = && ${#w[@]} -gt 0 ]] &&
            [[ ${w[-1]} == -* && ${w[-1]} != *=* ]]; then
            w[-1]+='='
            joined=1
        elif [[ -n $joined ]]; then
            w[-1]+=$word
            joined=
        else
            w+=("$word")
        fi
    done
    local n=$((${#w[@]} - 1))
    cur=${w[n]}
    i=0
)" + kReadLine +
         R"(        # Unless bash split it at "=", the word it replaces holds the name.
        [[ ${COMP_WORDS[COMP_CWORD]} == -*=* ]] && prefix=${cur%%=*}=
        cur=${cur#*=}
    fi
    if [[ -n $option ]]; then
        case $option in
)" + arms +
         R"(        esac
        if [[ -n $prefix && ${#COMPREPLY[@]} -gt 0 ]]; then
            COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
        fi
        return 0
    fi
    case $cur in
        -[!-]*) mapfile -t COMPREPLY < <(compgen -W "$single" -- "$cur") ;;
        *) mapfile -t COMPREPLY < <(compgen -W "$long" -- "$cur") ;;
    esac
}

complete -F _zandrel_k8s_agent zandrel-k8s-agent
)";
}

std::string Zsh() {
  const std::string arms = ValueArms([](const ValueChoices& choices) -> std::vector<std::string> {
    switch (choices.kind) {
      case Kind::kFiles:
        return {"_files"};
      case Kind::kContexts:
        // The (f) flag splits the output at newlines only, so a context name with a space stays
        // one candidate. No filter by $cur is needed, as compadd matches against the typed word
        // itself.
        return {"listed=$(kubectl config get-contexts -o name \\",
                "    ${kubeconfig:+\"--kubeconfig=$kubeconfig\"} 2>/dev/null)",
                "found=(${(f)listed})", "compadd -a found"};
      case Kind::kWords:
        return {"compadd " + Joined(choices.words)};
      case Kind::kNothing:
        break;
    }
    return {};
  });
  // The #compdef line must come first, as compinit looks for it there. Arrays count from 1 in zsh,
  // so i starts at 1 and n is the size of w, where bash starts at 0 and takes the size less one;
  // the loop in kReadLine then serves both. compset sets the part up to "=" aside, so that only
  // the value is matched.
  return R"(#compdef zandrel-k8s-agent
# zsh completion for zandrel-k8s-agent.
# Made by "zandrel-k8s-agent --completion zsh" from the tool's own option table.

_zandrel_k8s_agent() {
    local -a w valued long single found
    valued=()" +
         Wrapped(ValuedNames(), 12, 8) + ")\n    long=(" + Wrapped(OptionSpellings("--"), 10, 8) +
         ")\n    single=(" + Wrapped(OptionSpellings("-"), 12, 8) + ")\n" +
         R"(    local i word name option= kubeconfig= cur n listed
    w=("${(@)words[2,CURRENT]}")
    n=${#w}
    cur=${w[n]}
    i=1
)" + kReadLine +
         R"(        compset -P '*='
    fi
    if [[ -n $option ]]; then
        case $option in
)" + arms +
         R"(        esac
        return
    fi
    if [[ $cur == -[^-]* ]]; then
        compadd -a single
    else
        compadd -a long
    fi
}

# Loaded from the function path, this file is the completion function itself;
# sourced, it registers one.
if [[ ${funcstack[1]} == _zandrel-k8s-agent ]]; then
    _zandrel_k8s_agent "$@"
else
    compdef _zandrel_k8s_agent zandrel-k8s-agent
fi
)";
}

// A text in fish's single quotes.
std::string FishQuoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    // Within fish's single quotes only the quote and the backslash need escaping: don't becomes
    // 'don\'t'.
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

std::string Fish() {
  // Index 1 of words is the command itself, so the search for a kubeconfig starts at 2. The
  // closing complete -f turns file names off for the whole command; options that take a file turn
  // them on again.
  std::string script = R"(# fish completion for zandrel-k8s-agent.
# Made by "zandrel-k8s-agent --completion fish" from the tool's option table.

# The contexts of the kubeconfig named earlier on the line, or kubectl's own.
function __zandrel_k8s_agent_contexts
    set -l words (commandline -opc)
    set -l kubeconfig
    set -l i 2
    while test $i -le (count $words)
        switch $words[$i]
            case '-kubeconfig=*' '--kubeconfig=*'
                set kubeconfig (string replace -r -- '^--?kubeconfig=' '' \
                    $words[$i])
            case -kubeconfig --kubeconfig
                set i (math $i + 1)
                set -q words[$i]; and set kubeconfig $words[$i]
        end
        set i (math $i + 1)
    end
    set kubeconfig (string replace -r -- '^~/' ~/ $kubeconfig)
    if test -n "$kubeconfig"
        kubectl config get-contexts -o name --kubeconfig=$kubeconfig \
            2>/dev/null
    else
        kubectl config get-contexts -o name 2>/dev/null
    end
end

complete -c zandrel-k8s-agent -f
)";
  auto line = [&](std::string_view name, std::string_view letter, std::string_view how,
                  std::string_view help) {
    script += "complete -c zandrel-k8s-agent";
    if (!letter.empty()) script += " -s " + std::string(letter);
    // -l declares the form --name and -o the form -name, since an option can be typed with either.
    script += " -l " + std::string(name) + " -o " + std::string(name);
    // Three spaces here, as how brings a leading one of its own: four in all, like the line of the
    // description.
    if (!how.empty()) script += " \\\n   " + std::string(how);
    script += " \\\n    -d " + FishQuoted(help) + "\n";
  };
  for (const OptionText& option : OptionTable()) {
    std::string how;
    // An option without a value keeps how empty, so fish does not take the next word as its value.
    if (!option.value.empty()) {
      const ValueChoices choices = OptionValues(option.name);
      switch (choices.kind) {
        case Kind::kFiles:
          // -r makes the value required and -F offers files in spite of the -f for the whole
          // command.
          how = " -r -F";
          break;
        case Kind::kContexts:
          // The single quotes put off the substitution until completion, so the contexts are read
          // when asked for, not when the script is loaded.
          how = " -x -a '(__zandrel_k8s_agent_contexts)'";
          break;
        case Kind::kWords:
          how = " -x -a " + FishQuoted(Joined(choices.words));
          break;
        case Kind::kNothing:
          // The value is still required, but neither files nor words are offered for it.
          how = " -x";
          break;
      }
    }
    line(option.name, option.letter, how, option.help);
  }
  line("help", "h", "", "Show this help");
  return script;
}

}  // namespace

std::string CompletionScript(std::string_view shell) {
  // The shell's name must match exactly, in lower case.
  if (shell == "bash") return Bash();
  if (shell == "zsh") return Zsh();
  if (shell == "fish") return Fish();
  return "";
}

}  // namespace app
