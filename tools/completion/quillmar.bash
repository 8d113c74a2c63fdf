# bash completion for quillmar, notesctl and quillmar-report, one file
# installed under each command's name. A database argument completes as
# the programs read it: a relative name in the installation's data folder,
# an absolute one as it stands; quillmar's log file in the folder of the
# server named before it; quillmar-report's run ids from the databases on
# the line. The commands of notesctl and quillmar-report are those the
# program lists with --list-commands, from the table its help and dispatch
# read.

# The data folder as the runtime finds it: NOTESRT_DATA (relative to here),
# else $XDG_DATA_HOME/notesrt when that is absolute, else
# ~/.local/share/notesrt.
_quillmar_data_dir() {
  local dir="${NOTESRT_DATA:-}"
  if [ -z "$dir" ]; then
    if [[ "${XDG_DATA_HOME:-}" == /* ]]; then dir="$XDG_DATA_HOME/notesrt"; else dir="$HOME/.local/share/notesrt"; fi
  elif [[ "$dir" != /* ]]; then
    dir="$PWD/$dir"
  fi
  printf '%s\n' "${dir%/}"
}

# Completes $1 as a database name taken in folder $2 (when relative).
_quillmar_files_in() {
  local cur="$1" dir="$2" f IFS=$'\n'
  COMPREPLY=()
  if [[ "$cur" == /* ]]; then
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    return
  fi
  for f in $(compgen -f -- "$dir/$cur"); do
    if [ -d "$f" ]; then COMPREPLY+=("${f#"$dir"/}/"); else COMPREPLY+=("${f#"$dir"/}"); fi
  done
  # A folder goes on with what is in it.
  [ "${#COMPREPLY[@]}" -eq 1 ] && [[ "${COMPREPLY[0]}" == */ ]] && compopt -o nospace 2>/dev/null
}

_quillmar_databases() { _quillmar_files_in "$1" "$(_quillmar_data_dir)"; }

# The known servers as "name<TAB>directory" lines.
_quillmar_servers() {
  notesctl server list --json 2>/dev/null | sed 's/},{/}\n{/g' |
    sed -n 's/.*"name":"\([^"]*\)","directory":"\([^"]*\)".*/\1\t\2/p'
}

_quillmar() {
  local cur prev
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  COMPREPLY=()
  case "$prev" in
    -[fF]*)
      _quillmar_databases "$cur"
      return
      ;;
    -[sSeEpP]*) return ;;  # a date or a number of days
  esac
  if [ "$COMP_CWORD" -eq 1 ]; then
    local names IFS=$'\n'
    names=$(_quillmar_servers | cut -f1)
    mapfile -t COMPREPLY < <(compgen -W "local"$'\n'"$names"$'\n'"-h"$'\n'"-v" -- "$cur")
    return
  fi
  if [ "$COMP_CWORD" -eq 2 ]; then
    # The log file: in the data folder for the local machine, else in the
    # folder of the server.
    local server="${COMP_WORDS[1]}" dir
    if [ -z "$server" ] || [ "${server,,}" = local ]; then
      dir=$(_quillmar_data_dir)
    else
      dir=$(_quillmar_servers | awk -F'\t' -v s="$server" '$1 == s {print $2; exit}')
      [ -n "$dir" ] || return
    fi
    _quillmar_files_in "$cur" "$dir"
    return
  fi
  mapfile -t COMPREPLY < <(compgen -W "-dt -do -cs -cc -ld -ls -s -e -p -f -h -v" -- "$cur")
}

_notesctl() {
  local cur prev
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  # The commands as the program itself lists them, from its one table.
  local commands
  commands=$("${COMP_WORDS[0]}" --list-commands 2>/dev/null)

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
          local names IFS=$'\n'
          names=$(_quillmar_servers | cut -f1)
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
  elif [ "$COMP_CWORD" -eq 2 ] && [[ "$command" =~ ^(create|import|show|generate)$ ]]; then
    # The database: taken in the data folder when relative.
    _quillmar_databases "$cur"
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}

# The options of quillmar-report that take a value.
_quillmar_report_valued="--format --run --server --log --since --until --last --from --to --level
--below --not-seen-for --seen-within --target --window --max-age --events -o --output"

# The run ids of the databases named on the line so far.
_quillmar_report_runs() {
  local i word dbs=() skip=0 first=2
  [ "${COMP_WORDS[1]}" = forget ] && first=3
  for ((i = first; i < COMP_CWORD; i++)); do
    word="${COMP_WORDS[i]}"
    if [ "$skip" -eq 1 ]; then skip=0; continue; fi
    if [[ " ${_quillmar_report_valued//$'\n'/ } " == *" $word "* ]]; then skip=1; continue; fi
    [[ "$word" == -* ]] || dbs+=("$word")
  done
  [ "${#dbs[@]}" -gt 0 ] || return
  quillmar-report runs "${dbs[@]}" --format csv 2>/dev/null | tail -n +2 | cut -d, -f1
}

_quillmar_report() {
  local cur prev
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  local commands
  commands=$("${COMP_WORDS[0]}" --list-commands 2>/dev/null)

  if [ "$COMP_CWORD" -eq 1 ]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands --help" -- "$cur")
    return
  fi

  local command="${COMP_WORDS[1]}" options window="--since --until --last"
  case "$command" in
    runs) options="$window --format --help" ;;
    levels) options="--run --format --help" ;;
    trend) options="--server --log $window --format --help" ;;
    diff) options="--from --to --format --help" ;;
    clients) options="--level --below --not-seen-for --seen-within --server --format --help" ;;
    progress) options="--target --window --server --log $window --format --help" ;;
    check) options="--max-age --target --events --help" ;;
    forget) options="--yes --help" ;;
    html) options="-o --output --target $window --all --help" ;;
    *) return ;;
  esac

  case "$prev" in
    --format)
      mapfile -t COMPREPLY < <(compgen -W "text csv json" -- "$cur")
      return
      ;;
    --run | --from | --to)
      mapfile -t COMPREPLY < <(compgen -W "$(_quillmar_report_runs)" -- "$cur")
      return
      ;;
    -o | --output | --events)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    # Servers, levels, days and numbers come from the databases or the user.
    --server | --log | --since | --until | --last | --level | --below | --not-seen-for | \
      --seen-within | --target | --window | --max-age)
      return
      ;;
  esac
  if [[ "$cur" == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  elif [ "$command" = forget ] && [ "$COMP_CWORD" -eq 2 ]; then
    return  # the run: its databases come after it
  else
    _quillmar_databases "$cur"
  fi
}

complete -F _quillmar quillmar
complete -F _notesctl notesctl
complete -F _quillmar_report quillmar-report
