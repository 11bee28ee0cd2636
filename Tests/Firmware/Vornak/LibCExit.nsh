# The C start-up on real firmware, through its test program: exit() returns
# through the jump buffer after the handlers ran last first, and the value
# becomes the status the shell sees (1 gives EFI_ABORTED).
LibCProbe.efi exit 2
echo %lasterror%
LibCProbe.efi exit 1
echo %lasterror%
LibCProbe.efi exit-in-handler
echo %lasterror%
LibCProbe.efi return 0
echo %lasterror%
LibCProbe.efi args "two words" x
LibCProbe.efi return -1
echo %lasterror%
