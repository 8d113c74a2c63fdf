# bash completion for notesctl: its commands, their options, the known
# servers after "server remove", and file names where a database or an input
# file goes.
_notesctl() {
  local cur prev
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  local commands="init settings server create import show generate tell tasks events help"

  if [ "$COMP_CWORD" -eq 1 ]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands --help --version" -- "$cur")
    return
  fi

  local command="${COMP_WORDS[1]}" options=""
  case "$command" in
    init) options="--user --date-order --date-separator --help" ;;
    settings | tasks) options="--json --help" ;;
    server)
      if [ "$COMP_CWORD" -eq 2 ]; then
        mapfile -t COMPREPLY < <(compgen -W "add list remove --help" -- "$cur")
        return
      fi
      case "${COMP_WORDS[2]}" in
        list) options="--json --help" ;;
        remove)
          local names
          names=$(notesctl server list --json 2>/dev/null | sed 's/},{/}\n{/g' |
            sed -n 's/.*"name":"\([^"]*\)".*/\1/p')
          local IFS=$'\n'
          mapfile -t COMPREPLY < <(compgen -W "$names" -- "$cur")
          return
          ;;
        add)
          if [ "$COMP_CWORD" -eq 4 ]; then
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
          fi
          return
          ;;
      esac
      ;;
    create) options="--log --help" ;;
    import) options="--console --lines-per-document --date-order --date-separator --skip-bad -q --quiet --help" ;;
    show) options="--form --json --help" ;;
    generate) options="--documents --clients --levels --lines --seed --help" ;;
    tell)
      if [ "$COMP_CWORD" -eq 3 ]; then
        mapfile -t COMPREPLY < <(compgen -W "quit" -- "$cur")
      elif [ "$COMP_CWORD" -eq 2 ]; then
        mapfile -t COMPREPLY < <(compgen -W "quillmar notesctl" -- "$cur")
      fi
      return
      ;;
    events) options="-n --lines -f --follow --json --help" ;;
    help)
      mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
      return
      ;;
    *) return ;;
  esac

  case "$prev" in
    --date-order)
      # An installation may have no date order; one import may read ISO dates.
      local orders="mdy dmy ymd none"
      [ "$command" = import ] && orders="mdy dmy ymd iso"
      mapfile -t COMPREPLY < <(compgen -W "$orders" -- "$cur")
      return
      ;;
    --user | --date-separator | --form | --documents | --clients | --levels | --lines | \
      --seed | --lines-per-document | -n)
      return
      ;;
  esac
  if [[ "$cur" == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -o filenames -F _notesctl notesctl
