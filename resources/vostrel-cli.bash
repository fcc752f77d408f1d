# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# bash completion for vostrel-cli: commands, record's and job's sub-commands,
# each command's own options, chip kinds, PRIN levels, serial ports for -P and
# files for the file operands, key files (*.txt) and jobs (*.json) first. It
# uses nothing from the bash-completion package, so a plain bash can load it
# too (`source` it).

# The options that take a value, in both of their forms.
_vostrel_cli_valued='-P --port --kind --firmware --avrdude-conf --trace --record --station --operator --since --until --listen --token-file --stop-after-failures --job --lot --quota --label -o --output --by'

# The options COMMAND takes ("record summary" for a sub-command of record,
# "job create" for one of job; before the command, any), as vostrel-cli
# refuses the others.
_vostrel_cli_options() {
  local device='-P --port --trace --record --station --operator -v --verbose --json'
  case $1 in
  ports) echo --json ;;
  check) echo --kind --json ;;
  identify | version | prin) echo "$device" ;;
  load) echo "$device --kind" ;;
  burn) echo "$device --kind --auto --yes --quiet --no-record --stop-after-failures --job" ;;
  update) echo "$device --firmware --avrdude-conf" ;;
  'record summary') echo --record --station --since --until --lot --job --by --json ;;
  'record export') echo --record --station --since --until --lot --job --csv ;;
  record) echo --record --station --since --until --lot --job --by --json --csv ;;
  'job create') echo --kind --lot --quota --label -o --output ;;
  'job show') echo --json ;;
  job) echo --kind --lot --quota --label -o --output --json ;;
  serve) echo --record --listen --token-file --no-auth ;;
  *) echo "$device --kind --firmware --avrdude-conf --auto --yes --quiet --no-record --stop-after-failures --since --until --csv --listen --token-file --no-auth --job --lot --quota --label -o --output --by" ;;
  esac
  echo -h --help --version
}

# Serial ports as the port scan names them: /dev/tty followed by a letter.
_vostrel_cli_ports() {
  local port
  for port in /dev/tty[A-Za-z]*; do
    [ -e "$port" ] || continue
    [[ $port == "$1"* ]] && COMPREPLY+=("$port")
  done
}

_vostrel_cli_files() {
  local IFS=$'\n'
  compopt -o filenames 2>/dev/null
  # shellcheck disable=SC2207 # one file name a line, IFS is a newline
  COMPREPLY+=($(compgen -f -- "$1"))
}

# Key files and folders; any file only when no key file or folder matches.
_vostrel_cli_key_files() {
  local IFS=$'\n'
  compopt -o filenames 2>/dev/null
  # shellcheck disable=SC2207 # one file name a line, IFS is a newline
  COMPREPLY+=($(compgen -f -X '!*.[Tt][Xx][Tt]' -- "$1") $(compgen -d -- "$1"))
  [ ${#COMPREPLY[@]} -gt 0 ] || _vostrel_cli_files "$1"
}

# Jobs and folders; any file only when no job or folder matches.
_vostrel_cli_job_files() {
  local IFS=$'\n'
  compopt -o filenames 2>/dev/null
  # shellcheck disable=SC2207 # one file name a line, IFS is a newline
  COMPREPLY+=($(compgen -f -X '!*.[Jj][Ss][Oo][Nn]' -- "$1") $(compgen -d -- "$1"))
  [ ${#COMPREPLY[@]} -gt 0 ] || _vostrel_cli_files "$1"
}

# Completes the value CUR of OPTION.
_vostrel_cli_value() {
  local option=$1 cur=$2
  case $option in
  -P | --port)
    _vostrel_cli_ports "$cur"
    ;;
  --kind)
    # shellcheck disable=SC2207 # fixed words
    COMPREPLY=($(compgen -W 'kirn olva' -- "$cur"))
    ;;
  --trace)
    [[ - == "$cur"* ]] && COMPREPLY+=(-)
    _vostrel_cli_files "$cur"
    ;;
  --firmware | --avrdude-conf | --record | --token-file | -o | --output)
    _vostrel_cli_files "$cur"
    ;;
  --job)
    _vostrel_cli_job_files "$cur"
    ;;
  --by)
    # shellcheck disable=SC2207 # fixed words
    COMPREPLY=($(compgen -W 'station programmer lot job operator day' -- "$cur"))
    ;;
  --station | --operator | --since | --until | --listen | --lot | --quota | --label)
    # What the operator chooses: a name, a date, an address, a count.
    ;;
  esac
}

_vostrel_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev='' option=''
  COMPREPLY=()
  [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}

  # The value of an option: "--kind ol", and "--kind=ol" whether or not
  # COMP_WORDBREAKS splits it at the "=". Unsplit, the word is replaced
  # whole, so the values keep the option in front.
  if [[ $cur == --*=* ]]; then
    option=${cur%%=*}
    _vostrel_cli_value "$option" "${cur#*=}"
    COMPREPLY=("${COMPREPLY[@]/#/$option=}")
    return 0
  elif [ "$prev" = = ] && [ "$COMP_CWORD" -ge 2 ]; then
    option=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ " $_vostrel_cli_valued " == *" $prev "* ]]; then
    option=$prev
  fi
  if [ -n "$option" ]; then
    _vostrel_cli_value "$option" "$cur"
    return 0
  fi

  # The command, its sub-command (record's or job's) and how many operands
  # are given, with the options and their values left out.
  local i word command='' sub='' operands=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ " $_vostrel_cli_valued " == *" $word "* ]]; then
      i=$((i + 1))
      if [ "${COMP_WORDS[i]:-}" = = ]; then i=$((i + 1)); fi
      continue
    fi
    case $word in
    -*) continue ;;
    esac
    if [ -z "$command" ]; then
      command=$word
    elif { [ "$command" = record ] || [ "$command" = job ]; } && [ -z "$sub" ]; then
      sub=$word
    else
      operands=$((operands + 1))
    fi
  done

  if [[ $cur == -* ]]; then
    # shellcheck disable=SC2207 # fixed words
    COMPREPLY=($(compgen -W "$(_vostrel_cli_options "$command${sub:+ $sub}")" -- "$cur"))
    return 0
  fi

  case $command in
  '')
    # shellcheck disable=SC2207 # fixed words
    COMPREPLY=($(compgen -W 'ports check identify version load burn prin update record serve job' -- "$cur"))
    ;;
  record)
    # shellcheck disable=SC2207 # fixed words
    [ -n "$sub" ] || COMPREPLY=($(compgen -W 'summary export' -- "$cur"))
    ;;
  job)
    if [ -z "$sub" ]; then
      # shellcheck disable=SC2207 # fixed words
      COMPREPLY=($(compgen -W 'create show' -- "$cur"))
    elif [ "$operands" -eq 0 ]; then
      if [ "$sub" = create ]; then _vostrel_cli_key_files "$cur"; else _vostrel_cli_job_files "$cur"; fi
    fi
    ;;
  prin)
    # shellcheck disable=SC2207 # fixed words
    [ "$operands" -gt 0 ] || COMPREPLY=($(compgen -W 'soft hard' -- "$cur"))
    ;;
  check | load | burn)
    [ "$operands" -gt 0 ] || _vostrel_cli_key_files "$cur"
    ;;
  esac
  return 0
}

complete -F _vostrel_cli vostrel-cli
