# Writes the bash completion of greyloom-cli (OUTPUT) from the program's own help (CLI): the
# options each command's help names, so the two cannot drift apart.
set(commands lut apply info histogram)
set(cases "")
foreach(command IN LISTS commands)
  execute_process(COMMAND "${CLI}" help ${command} OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "greyloom-cli help ${command} failed")
  endif()
  string(REGEX MATCHALL "(--[a-z][a-z-]*|[[ ]-[a-z] )" found "${help}")
  set(options "")
  foreach(option IN LISTS found)
    string(REGEX REPLACE "[][ ]" "" option "${option}")
    list(APPEND options "${option}")
  endforeach()
  list(APPEND options --help)
  list(REMOVE_DUPLICATES options)
  list(SORT options)
  list(JOIN options " " words)
  string(APPEND cases "        ${command}) options=\"${words}\" ;;\n")
endforeach()
file(WRITE "${OUTPUT}" "# bash completion for greyloom-cli, made from its help when it was built.
_greyloom_cli() {
    local cur=\${COMP_WORDS[COMP_CWORD]} prev=\${COMP_WORDS[COMP_CWORD-1]} options
    if [[ \$COMP_CWORD -eq 1 ]]; then
        COMPREPLY=(\$(compgen -W \"lut apply info histogram help version --help --version\" -- \"\$cur\"))
        return
    fi
    case \${COMP_WORDS[1]} in
${cases}        help) COMPREPLY=(\$(compgen -W \"lut apply info histogram\" -- \"\$cur\")); return ;;
        *) return ;;
    esac
    case \$prev in
        --mode) COMPREPLY=(\$(compgen -W \"bright-contrast binary-in binary-out threshold-in threshold-out gaussian cosine triangle\" -- \"\$cur\")); return ;;
        --format) COMPREPLY=(\$(compgen -W \"text csv imagej json bmp png\" -- \"\$cur\")); return ;;
        --ext) COMPREPLY=(\$(compgen -W \"bmp png\" -- \"\$cur\")); return ;;
        --out-dir) COMPREPLY=(\$(compgen -d -- \"\$cur\")); return ;;
        --b|--c|--max-memory|-j|--jobs) return ;;
    esac
    if [[ \$cur == -* ]]; then
        COMPREPLY=(\$(compgen -W \"\$options\" -- \"\$cur\"))
    else
        COMPREPLY=(\$(compgen -f -- \"\$cur\"))
    fi
}
complete -o filenames -F _greyloom_cli greyloom-cli
")
