LocatePrint9.efi
echo %lasterror%
load Quellan.efi
LocatePrint9.efi
echo %lasterror%
