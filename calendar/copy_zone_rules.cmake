# Copies one file of IANA zone rules, less the indented comment lines (the "#STDOFF" notes):
# the date library takes those outside a zone for lines it cannot read and prints each to the
# standard error. Nothing else changes. Run as cmake -DFROM=... -DTO=... -P copy_zone_rules.cmake.
file(READ "${FROM}" rules)
string(REGEX REPLACE "\n[ \t]+#[^\n]*" "" rules "${rules}")
file(WRITE "${TO}" "${rules}")
