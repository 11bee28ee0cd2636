# Arguments change nothing, with Quellan or without.
Vornak.efi -v "two words" 42
load Quellan.efi
Vornak.efi -v "two words" 42
echo %lasterror%
