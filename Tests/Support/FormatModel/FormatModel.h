// SPDX-License-Identifier: BSD-2-Clause-Patent
// A plain model of the print library's format syntax, written on its own
// (it shares no code with the engine): what a format and its argument slots
// print when nothing cuts the output. The fuzz target compares the engine's
// output with it on every input, and the format syntax table runs through it
// too, so a wrong model fails a test of its own before it can hide a wrong
// engine.
#pragma once
#include <Base.h>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace FormatModel {

// The character at Index of a text of Width (1 or 2) bytes per character, at
// any address.
uint32_t CharacterAt(const uint8_t *Text, size_t Width, size_t Index);

// The text Format (Width bytes per character, terminated) prints with Slots,
// its first Limit characters; nothing for a format with %r, which the model
// does not compute. Slots must hold every slot the format takes.
std::optional<std::u16string> Expected(const uint8_t *Format, size_t Width, const UINT64 *Slots, size_t Limit);

} // namespace FormatModel
