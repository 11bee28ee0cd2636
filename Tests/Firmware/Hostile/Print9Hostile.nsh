# Every print slot of the installed interface under misuse, then proof that
# the firmware and the interface still serve: the exit status, and Vornak.
load Quellan.efi
Print9Hostile.efi
echo %lasterror%
Vornak.efi
echo still running
