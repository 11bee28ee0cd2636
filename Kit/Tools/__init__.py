# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The build tools: the PE reader (pe_image), the image checks built on it
(check_image: the headers, the promises, the base relocations, a shipped
image's code against its debug twin's; general_registers), the one runner of
llvm-objdump and llvm-dwarfdump (llvm_tools) and the option ROM packer
(option_rom). Imported by name from the source root, e.g. `from Tools import
pe_image`; each tool also runs as a command from any working directory."""
