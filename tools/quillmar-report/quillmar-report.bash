# bash completion for quillmar-report: its commands, their options, the
# values of --format, and file names where a report database or the page goes.
_quillmar_report() {
  local cur prev
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  local commands="runs levels trend diff html"

  if [ "$COMP_CWORD" -eq 1 ]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands --help" -- "$cur")
    return
  fi

  local options
  case "${COMP_WORDS[1]}" in
    runs) options="--format --help" ;;
    levels) options="--run --format --help" ;;
    trend) options="--server --log --since --format --help" ;;
    diff) options="--from --to --format --help" ;;
    html) options="-o --output --help" ;;
    *) return ;;
  esac

  case "$prev" in
    --format)
      mapfile -t COMPREPLY < <(compgen -W "text csv json" -- "$cur")
      return
      ;;
    # Run ids, server names and days come from the databases; files don't fit.
    --run | --from | --to | --server | --log | --since)
      return
      ;;
  esac
  if [[ "$cur" == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -o filenames -F _quillmar_report quillmar-report
