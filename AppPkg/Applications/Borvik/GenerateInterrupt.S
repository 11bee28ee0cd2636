// SPDX-License-Identifier: BSD-2-Clause-Patent
// GenerateInterrupt: int 0x41 then ret, the three bytes CD 41 C3. No frame,
// no register saved or changed: the vector lives in the instruction itself.

#if defined(__ELF__)
  .section .note.GNU-stack,"",@progbits
  .hidden GenerateInterrupt
  .type GenerateInterrupt,@function
#endif

  .text
  .globl GenerateInterrupt
GenerateInterrupt:
  int $0x41
  ret
#if defined(__ELF__)
  .size GenerateInterrupt, . - GenerateInterrupt
#endif
