# SPDX-License-Identifier: BSD-2-Clause-Patent
# gdb commands for EFI images loaded by the firmware: source it in gdb with
#
#     source Rig/Debug/efi_gdb.py
#
#   set efi-console-log FILE
#       the serial console log of the running firmware (the debug helper sets it)
#   efi-add-image DEBUG_IMAGE [ADDRESS]
#       gives gdb the symbols of DEBUG_IMAGE (a PE32+ image carrying DWARF; a
#       path with spaces goes in double quotes) as if it sat at ADDRESS, where
#       the firmware loaded the image. Without ADDRESS
#       it takes the last address the UEFI Shell's `load` printed for an image
#       of that file name in the console log:
#           Image 'FS0:\Quellan.efi' loaded at DE49000 - Success
#   efi-entry-args
#       at the first instruction of an EFIAPI function: its arguments as the
#       caller passed them, also those optimized code keeps no location for
#   efi-connect PORT_FILE
#       `target remote 127.0.0.1:PORT` once PORT_FILE holds the port QEMU's
#       gdb stub listens on (the debug helper writes it)
#   efi-finish
#       `finish`, again while gdb stops in the same frame, until the frame
#       has returned
#
# It also gives gdb the frames of the images' functions (an unwinder), so that
# `bt` names a function's callers and `finish` returns: the images carry no
# unwind information, and frame_layout.py reads each frame's layout from the
# function's code instead (see there why).
#
# The image is linked for its preferred ImageBase (from its PE header) and the
# firmware relocates it, so every address moves by ADDRESS - ImageBase; that is
# the offset given to add-symbol-file.
import os
import re
import time

import gdb
from gdb.unwinder import Unwinder, register_unwinder

from Rig.Debug import frame_layout, gdb_text
from Tools import pe_image

_LOADED = re.compile(r"Image '([^']*)' loaded at ([0-9A-Fa-f]+) - Success")


def image_base(path):
    """The preferred ImageBase of a PE32+ image, from its optional header."""
    try:
        return pe_image.from_file(path).image_base
    except pe_image.PeError as error:
        raise gdb.GdbError(str(error))


def load_address_from_console(log_path, image_name):
    """The last load address the shell printed for an image of this file name."""
    if not log_path:
        raise gdb.GdbError("no console log: give the address, or set efi-console-log FILE")
    try:
        with open(log_path, "rb") as log:
            text = log.read().decode("utf-8", "replace")
    except OSError as error:
        raise gdb.GdbError(f"cannot read the console log: {error}")
    found = None
    for match in _LOADED.finditer(text):
        loaded = match.group(1).replace("\\", "/").rsplit("/", 1)[-1].rsplit(":", 1)[-1]
        if loaded.lower() == image_name.lower():
            found = int(match.group(2), 16)
    if found is None:
        raise gdb.GdbError(f"the console log {log_path} shows no load of {image_name}")
    return found


class ConsoleLog(gdb.Parameter):
    """The serial console log of the running firmware, read by efi-add-image."""

    set_doc = "Set the serial console log that efi-add-image reads load addresses from."
    show_doc = "Show the serial console log that efi-add-image reads load addresses from."

    def __init__(self):
        super().__init__("efi-console-log", gdb.COMMAND_FILES, gdb.PARAM_OPTIONAL_FILENAME)
        self.value = ""

    def get_show_string(self, value):
        return value or "(none)"


class AddImage(gdb.Command):
    """Load the symbols of an EFI image at the address the firmware loaded it.

Usage: efi-add-image DEBUG_IMAGE [ADDRESS]
A DEBUG_IMAGE path with spaces goes in double quotes. Without ADDRESS, the
last "Image '...' loaded at ADDRESS - Success" line for an image of the same
file name in the console log (set efi-console-log) is used."""

    def __init__(self):
        super().__init__("efi-add-image", gdb.COMMAND_FILES, gdb.COMPLETE_FILENAME)

    def invoke(self, argument, from_tty):
        words = gdb.string_to_argv(argument)
        if len(words) not in (1, 2):
            raise gdb.GdbError("usage: efi-add-image DEBUG_IMAGE [ADDRESS]")
        path = os.path.abspath(os.path.expanduser(words[0]))
        if not os.path.isfile(path):
            raise gdb.GdbError(f"no such image: {path}")
        if len(words) == 2:
            address = int(gdb.parse_and_eval(words[1]))
            source = "given"
        else:
            log_path = gdb.parameter("efi-console-log")
            address = load_address_from_console(log_path, os.path.basename(path))
            source = "from the console"
        base = image_base(path)
        offset = address - base
        gdb.write(f"{os.path.basename(path)}: loaded at {address:#x} ({source}), "
                  f"ImageBase {base:#x}, offset {offset:#x}\n")
        # -readnow: the images are small, and gdb's lazy index places the link-time
        # optimised images' data in units that do not hold it, then warns
        # ("pc ... in address map, but not in symtab") whenever it prints a
        # pointer to a global such as gST.
        # The path came in on one line of a command, so it has no line break.
        gdb.execute(f"add-symbol-file -readnow {gdb_text.quoted(path)} -o {offset:#x}", from_tty=False)


# EFIAPI is the Microsoft x64 convention: the first four arguments in rcx, rdx,
# r8 and r9, the others on the stack above the return address and the 32-byte
# home area; an argument larger than 8 bytes is passed as a pointer to a copy.
_ARGUMENT_REGISTERS = ("rcx", "rdx", "r8", "r9")


class EntryArgs(gdb.Command):
    """Show the arguments of an EFIAPI function as its caller passed them.

Usage: efi-entry-args   (at the function's first instruction)
Optimized code keeps no location for an argument it never reads, and gdb shows
it as <optimized out>; at the first instruction it is still where the caller put
it. Names and types come from the debug information, values from the
registers (rcx, rdx, r8, r9) and the stack."""

    def __init__(self):
        super().__init__("efi-entry-args", gdb.COMMAND_DATA)

    def invoke(self, argument, from_tty):
        frame = gdb.selected_frame()
        block = frame.block()
        while block is not None and block.function is None:
            block = block.superblock
        if block is None:
            raise gdb.GdbError("no function with debug information here")
        entry = int(block.function.value().address)
        if frame.pc() != entry:
            raise gdb.GdbError(f"{block.function.print_name} has run past its first instruction "
                               f"({entry:#x}); break at *{entry:#x} to see its arguments")
        parameters = [symbol for symbol in block if symbol.is_argument]
        stack = int(frame.read_register("rsp"))
        inferior = gdb.selected_inferior()
        for index, parameter in enumerate(parameters):
            if index < len(_ARGUMENT_REGISTERS):
                word = int(frame.read_register(_ARGUMENT_REGISTERS[index])) & 0xFFFFFFFFFFFFFFFF
            else:
                slot = stack + 8 + 32 + 8 * (index - len(_ARGUMENT_REGISTERS))
                word = int.from_bytes(bytes(inferior.read_memory(slot, 8)), "little")
            kind = parameter.type
            if kind.sizeof > 8 or kind.sizeof not in (1, 2, 4, 8):
                value = gdb.Value(word).cast(kind.pointer())
            else:
                value = gdb.Value(word.to_bytes(8, "little")[:kind.sizeof], kind)
            gdb.write(f"{parameter.print_name} = {value.format_string()}\n")


class Connect(gdb.Command):
    """Connect to QEMU's gdb stub on this host once its port is known.

Usage: efi-connect PORT_FILE
QEMU binds its stub to a port of the system's choosing (-gdb tcp:127.0.0.1:0),
so no other process can take the port between a look-up and the bind; the
debug helper asks QEMU for it and writes it to PORT_FILE, in a folder of its
own. This waits for the file while that folder exists (the helper removes it
once QEMU has ended, and then the wait ends with an error), then runs
`target remote 127.0.0.1:PORT`."""

    def __init__(self):
        super().__init__("efi-connect", gdb.COMMAND_RUNNING, gdb.COMPLETE_FILENAME)

    def invoke(self, argument, from_tty):
        words = gdb.string_to_argv(argument)
        if len(words) != 1:
            raise gdb.GdbError("usage: efi-connect PORT_FILE")
        path = os.path.abspath(words[0])
        while not os.path.isfile(path):
            if not os.path.isdir(os.path.dirname(path)):
                raise gdb.GdbError("QEMU ended before it told the port of its gdb stub")
            time.sleep(0.05)
        with open(path, encoding="ascii") as port_file:
            text = port_file.read().strip()
        if not text.isdigit():
            raise gdb.GdbError(f"no port in {path}: {text!r}")
        gdb.write(f"debug: connecting to QEMU's gdb stub on port {int(text)}\n")
        gdb.execute(f"target remote 127.0.0.1:{int(text)}", from_tty=False)


class Finish(gdb.Command):
    """Finish the selected frame, again while gdb stops in that same frame.

Usage: efi-finish
A `finish` from a function that a breakpoint stopped in may report that
breakpoint again (seen under load: the step off it did not move, so the machine
stopped at it once more), or stop at another breakpoint in the function; each
time it finishes again, until the frame has returned. It gives up after a few
tries in the same frame."""

    TRIES = 5

    def __init__(self):
        super().__init__("efi-finish", gdb.COMMAND_RUNNING)

    def invoke(self, argument, from_tty):
        if argument.strip():
            raise gdb.GdbError("usage: efi-finish")
        frame = gdb.selected_frame()
        for _ in range(self.TRIES):
            gdb.execute("finish", from_tty=False)
            # Frames compare by their identity (CFA and function), which
            # outlives the stop.
            if gdb.selected_frame() != frame:
                return
        raise gdb.GdbError(f"still in the same frame after {self.TRIES} finishes")


class _FrameId:
    """What gdb identifies a frame by: its CFA and its function's start (gdb wants
    both as gdb.Value)."""

    def __init__(self, sp, pc):
        self.sp = gdb.Value(sp)
        self.pc = gdb.Value(pc)


class ImageFrames(Unwinder):
    """Frames of functions with debug information (the images given to
    efi-add-image), laid out from their code by frame_layout; gdb's own
    unwinders keep the rest (the firmware's code, which has no symbols here)."""

    def __init__(self):
        super().__init__("efi-image-frames")
        self.layouts = {}

    def __call__(self, pending_frame):
        pc = int(pending_frame.read_register("rip"))
        if pc <= 0:
            return None
        # A caller's pc is a return address, which may lie just past its function.
        block = gdb.current_progspace().block_for_pc(pc if pending_frame.level() == 0 else pc - 1)
        while block is not None and block.function is None:
            block = block.superblock
        if block is None:
            return None
        start, end = block.start, block.end
        if (start, end) not in self.layouts:
            instructions = [(i["addr"], i["asm"], i["length"])
                            for i in pending_frame.architecture().disassemble(start, end - 1)]
            self.layouts[(start, end)] = frame_layout.layout(instructions, start, end)
        state = self.layouts[(start, end)].get(pc)
        if state is None:
            return None
        rsp = pending_frame.read_register("rsp")
        cfa = state.cfa(int(rsp), int(pending_frame.read_register("rbp")))
        if cfa is None:
            return None
        memory = gdb.selected_inferior()

        def word(address):
            return int.from_bytes(bytes(memory.read_memory(address, 8)), "little")

        info = pending_frame.create_unwind_info(_FrameId(cfa, start))
        rip_type = pending_frame.read_register("rip").type
        info.add_saved_register("rip", gdb.Value(word(cfa - 8)).cast(rip_type))
        info.add_saved_register("rsp", gdb.Value(cfa).cast(rsp.type))
        # A callee-saved register the function did not push still holds the
        # caller's value; the others (rax, rcx, ...) the caller does not expect back.
        for register in frame_layout.CALLEE_SAVED:
            value = pending_frame.read_register(register)
            if register in state.saved:
                value = gdb.Value(word(cfa + state.saved[register])).cast(value.type)
            info.add_saved_register(register, value)
        return info


ConsoleLog()
AddImage()
EntryArgs()
Connect()
Finish()
register_unwinder(None, ImageFrames(), replace=True)
