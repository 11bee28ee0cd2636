# A second Protect.efi finds the page-fault vector taken by the first: it
# refuses to load rather than take the handler's place, and the first still
# catches a control.
load Protect.efi
load Protect.efi
ReadsPageZero.efi
