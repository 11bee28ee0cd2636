# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The build tools: the option ROM packer (option_rom) and the PE reader
(pe_image). Imported by name from the source root, e.g. `from Tools import
pe_image`; each tool also runs as a command from any working directory."""
