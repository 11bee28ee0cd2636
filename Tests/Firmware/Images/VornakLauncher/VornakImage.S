// SPDX-License-Identifier: BSD-2-Clause-Patent
// The bytes of Vornak.efi (VORNAK_IMAGE is its path) as read-only data.
  .section .rdata,"dr"
  .globl gVornakImage
  .globl gVornakImageEnd
  .p2align 4
gVornakImage:
  .incbin VORNAK_IMAGE
gVornakImageEnd:
