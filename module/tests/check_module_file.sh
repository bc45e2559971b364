#!/usr/bin/env bash
# Checks a built module file the way the host will meet it, and prints what it found.
#   check_module_file.sh elf FILE            exports exactly _mod_descrip (dynamic symbol table) and
#                                            takes no elementary maths function from the C library
#   check_module_file.sh pe FILE OBJDUMP [UNSTRIPPED]
#                                            a PE32 i386 DLL exporting exactly _mod_descrip,
#                                            importing only KERNEL32.dll and msvcrt.dll (and no stdio
#                                            or locale entries from them, nothing that aborts, exits
#                                            or raises), carrying its version resource with the
#                                            version in VERSION, and passing the stack scan. A
#                                            stripped FILE (the release file) has no symbols to scan
#                                            by: its sections must then hold UNSTRIPPED's bytes,
#                                            and UNSTRIPPED pass the scan.
#   check_module_file.sh imports FILE OBJDUMP  prints the DLL's imports, one DLL a line
#   check_module_file.sh stack FILE OBJDUMP  the stack scan alone: no function that keeps a 16-byte
#                                            aligned SSE operand on the stack may rely on the caller
#                                            for that alignment (a foreign host aligns to 4 bytes);
#                                            it must realign its own frame (and $-16,%esp). Needs
#                                            the file's symbols, to tell the functions apart.
set -uo pipefail
kind=$1 file=$2 objdump=${3:-objdump} unstripped=${4:-}
status=0
fail() { echo "FAIL: $*"; status=1; }

[ -f "$file" ] || { echo "FAIL: no module file at $file"; exit 1; }
echo "module file: $file"

if [ "$kind" = elf ]; then
  exports=$(nm -D --defined-only "$file" | awk '{print $NF}')
  echo "exports: $exports"
  [ "$exports" = "_mod_descrip" ] || fail "the only export must be _mod_descrip"
  # The C libraries' elementary functions round differently on each target; the module computes
  # them itself. Only sqrt and fmod, exact everywhere, may come from the system.
  math=$(nm -D --undefined-only "$file" | awk '{print $NF}' | sed 's/@.*//' |
    grep -x -E '(a?(sin|cos|tan)h?|atan2|pow|exp2?|expm1|log(10|2|1p)?|cbrt|hypot|sincos)[fl]?' | tr '\n' ' ')
  [ -z "$math" ] || fail "uses the system's elementary functions: $math"
  exit $status
fi

# Legacy SSE instructions whose 128-bit memory operand must be 16-byte aligned, used on an %esp or
# %ebp based operand, in a function (its .cold part counted with it) without the realigning "and".
stack_scan() {  # [FILE]
  "$objdump" -d --no-show-raw-insn "${1:-$file}" | awk '
    /^[0-9a-f]+ <.*>:$/ { name = $2; sub(/\.cold>/, ">", name); next }
    $2 ~ /^and/ && /\$0xffffff[0-9a-f]0,%esp/ { realigns[name] = 1 }
    /%xmm/ && /\(%e[sb]p/ {
      m = $2
      aligned = m ~ /^(movaps|movapd|movdqa|movntps|movntpd|movntdq)$/ ||
                (m ~ /p[sd]$/ && m !~ /^(movup[sd]|movlp[sd]|movhp[sd]|cvtps2pd|cvtdq2pd)$/) ||
                m ~ /^p(xor|andn?|or|add|sub|cmp|unpck|shuf[dhl]|mul|max|min|avg|sad|madd|ack|sll|srl|sra)/
      if (aligned) { uses[name] = uses[name] "\n    " $0; count[name]++ }
    }
    END {
      checked = 0; bad = 0
      for (f in uses) { checked++; if (!(f in realigns)) { bad++; printf "  %s%s\n", f, uses[f] } }
      if (bad > 0) printf "FAIL: 16-byte stack operands in functions that do not realign their stack: %d of %d\n", bad, checked
      else printf "stack scan: %d functions keep 16-byte SSE operands on the stack, and every one realigns its frame\n", checked
      exit bad > 0
    }'
}

# "KERNEL32.dll: CloseHandle Sleep ...", from the import tables' "vma  hint  name" lines.
import_list() {
  "$objdump" -p "$file" | awk '
    /^[[:space:]]*DLL Name:/ { if (dll != "") print dll ":" names; dll = $3; names = ""; next }
    /^The Export Tables/ { exit }
    dll != "" && NF == 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { names = names " " $3 }
    END { if (dll != "") print dll ":" names }'
}

if [ "$kind" = imports ]; then
  import_list
  exit 0
fi

if [ "$kind" = stack ]; then
  stack_scan || status=1
  exit $status
fi

dump=$("$objdump" -p "$file") || { echo "FAIL: $objdump cannot read $file"; exit 1; }
headers=$("$objdump" -f "$file")
echo "$headers" | grep -q 'file format pei-i386' || fail "not a PE32 i386 file"
echo "$headers" | grep -q 'architecture: i386' || fail "not built for i386"
# IMAGE_FILE_DLL is characteristic 0x2000.
characteristics=$(echo "$dump" | awk '/^Characteristics/ {print $2; exit}')
[ $((${characteristics:-0} & 0x2000)) -ne 0 ] || fail "not a DLL (characteristics ${characteristics:-none})"

# The names follow the "[Ordinal/Name Pointer] Table" heading, one per line: "\t[   0] _mod_descrip".
exports=$(echo "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^[[:space:]]+\[/ {print $NF}')
echo "exports:"; echo "$exports" | sed 's/^/  /'
[ "$exports" = "_mod_descrip" ] || fail "the only export must be _mod_descrip"

imports=$(echo "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p')
echo "imports:"; import_list | sed 's/^/  /'
[ -n "$imports" ] || fail "no import table found"
while read -r dll; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll) ;;
    *) fail "imports a non-system DLL: $dll" ;;
  esac
done <<<"$imports"
# What the runtime would drag in and the module never uses: stdio and locale.
unused=$(import_list | tr ' ' '\n' | grep -x -E '[a-z_]*printf|f?puts|f?putc|fwrite|_iob|__iob_func|__acrt_iob_func|setlocale|localeconv|___?mb_cur_max.*' | tr '\n' ' ')
[ -z "$unused" ] || fail "imports stdio or locale entries the module does not use: $unused"
# A plug-in never ends its host's process: nothing that aborts, exits, terminates or raises. (The C
# runtime's start-up code keeps _amsg_exit, its guard against being entered again while it runs.)
ending=$(import_list | tr ' ' '\n' |
  grep -x -E 'abort|_?exit|_Exit|quick_exit|_cexit|_c_exit|raise|terminate|_?set_abort_behavior|(Exit|Terminate)(Process|Thread)|FatalExit|FatalAppExit[AW]|RaiseException' |
  tr '\n' ' ')
[ -z "$ending" ] || fail "imports entries that end or raise in the host's process: $ending"

# The version resource, read back by windres: its strings must name the version in the file VERSION.
expected=$(head -n 1 "$(dirname "$0")/../../VERSION")
resource=$("${objdump%objdump}windres" -i "$file" -O rc 2>&1) || fail "windres cannot read the resources: $resource"
value() { echo "$resource" | sed -n "s/^ *VALUE \"$1\", \"\(.*\)\"\$/\1/p"; }
echo "version resource:"; echo "$resource" | grep -E '^ *(FILEVERSION|VALUE "[A-Za-z]+")' | sed 's/^ */  /'
for key in FileVersion ProductVersion; do
  [ "$(value $key)" = "$expected" ] || fail "$key in the version resource is \"$(value $key)\", not $expected"
done
[ "$(value OriginalFilename)" = QX_Kavelmor.p ] || fail "no OriginalFilename QX_Kavelmor.p"
[ -n "$(value FileDescription)" ] || fail "no FileDescription in the version resource"

# A symbol table line: "[  0](sec -2)(fl 0x00)(ty    0)(scl 103) (nx 1) 0x00000000 crtdll.c".
has_symbols() { "$objdump" -t "$1" | awk '/^\[ *[0-9]/ { found = 1 } END { exit !found }'; }

# The sections' names and contents, as the loader maps them (debugging sections left out).
loaded_sections() {
  local names
  names=$("$objdump" -h "$1" | awk '$1 ~ /^[0-9]+$/ && $2 !~ /^\.debug/ {print $2}')
  for name in $names; do
    echo "== $name"
    "$objdump" -s -j "$name" "$1" | tail -n +4
  done
}

if has_symbols "$file"; then
  stack_scan || status=1
elif [ -z "$unstripped" ]; then
  fail "the file is stripped: the stack scan needs the unstripped file it was made from"
else
  if [ "$(loaded_sections "$file")" = "$(loaded_sections "$unstripped")" ]; then
    echo "stripped: every loaded section holds the bytes of $unstripped, whose stack scan follows"
  else
    fail "the stripped file's sections differ from those of $unstripped"
  fi
  stack_scan "$unstripped" || status=1
fi
exit $status
