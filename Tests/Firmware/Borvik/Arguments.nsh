# Borvik reads no arguments: with some, the same line, success and one
# interrupt.
load Quellan.efi
Borvik.efi -v "two words" 42
echo %lasterror%
Vornak.efi
