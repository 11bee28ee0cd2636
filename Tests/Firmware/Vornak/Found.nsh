# After Quellan is loaded: the line, Quellan's counter, an empty line, success.
load Quellan.efi
Vornak.efi
echo %lasterror%
