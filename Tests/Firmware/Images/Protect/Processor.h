// SPDX-License-Identifier: BSD-2-Clause-Patent
// The few processor instructions the protection needs and C++ cannot say:
// the paging registers (to find, check, write and flush the page tables),
// the I/O ports (the fault report cannot go through the firmware's console,
// and the power-off may not depend on it either) and the halt. One
// instruction each.
#pragma once
#include <Base.h>

// CR0.WP: supervisor writes honour read-only pages (without it, firmware and
// modules alike write read-only pages freely).
constexpr UINT64 CR0_WRITE_PROTECT = 1ull << 16;
// CR4.LA57: five-level paging, which the page-table walk does not know.
constexpr UINT64 CR4_LA57 = 1ull << 12;
// EFER.NXE: the no-execute bit is honoured. Without it bit 63 of an entry is
// reserved, and setting it would fault every access to the page.
constexpr UINT32 MSR_EFER = 0xC0000080u;
constexpr UINT64 EFER_NXE = 1ull << 11;
// RFLAGS.TF: a debug exception after the next instruction; RFLAGS.IF:
// external interrupts taken.
constexpr UINT64 RFLAGS_TRAP = 1ull << 8;
constexpr UINT64 RFLAGS_INTERRUPTS = 1ull << 9;
// DR6.BS: the debug exception came from a single step.
constexpr UINT64 DR6_SINGLE_STEP = 1ull << 14;

static inline UINT64 ProcessorReadCr0(VOID) {
  UINT64 Value;
  __asm__ volatile("mov %%cr0, %0" : "=r"(Value));
  return Value;
}

static inline VOID ProcessorWriteCr0(UINT64 Value) {
  __asm__ volatile("mov %0, %%cr0" : : "r"(Value) : "memory");
}

static inline UINT64 ProcessorReadCr3(VOID) {
  UINT64 Value;
  __asm__ volatile("mov %%cr3, %0" : "=r"(Value));
  return Value;
}

// Writing CR3 (with its own value) drops every TLB entry that is not global.
static inline VOID ProcessorWriteCr3(UINT64 Value) {
  __asm__ volatile("mov %0, %%cr3" : : "r"(Value) : "memory");
}

static inline UINT64 ProcessorReadCr4(VOID) {
  UINT64 Value;
  __asm__ volatile("mov %%cr4, %0" : "=r"(Value));
  return Value;
}

static inline UINT64 ProcessorReadMsr(UINT32 Index) {
  UINT32 Low, High;
  __asm__ volatile("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return ((UINT64)High << 32) | Low;
}

// Drops the TLB entry of the page that holds Address (global or not).
static inline VOID ProcessorInvalidatePage(UINT64 Address) {
  __asm__ volatile("invlpg (%0)" : : "r"(Address) : "memory");
}

static inline UINT8 ProcessorInPort(UINT16 Port) {
  UINT8 Value;
  __asm__ volatile("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

static inline VOID ProcessorOutPort(UINT16 Port, UINT8 Value) {
  __asm__ volatile("outb %0, %1" : : "a"(Value), "Nd"(Port));
}

static inline UINT32 ProcessorInPort32(UINT16 Port) {
  UINT32 Value;
  __asm__ volatile("inl %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

static inline VOID ProcessorOutPort16(UINT16 Port, UINT16 Value) {
  __asm__ volatile("outw %0, %1" : : "a"(Value), "Nd"(Port));
}

static inline VOID ProcessorOutPort32(UINT16 Port, UINT32 Value) {
  __asm__ volatile("outl %0, %1" : : "a"(Value), "Nd"(Port));
}

static inline VOID ProcessorDisableInterrupts(VOID) {
  __asm__ volatile("cli" : : : "memory");
}

static inline VOID ProcessorHalt(VOID) {
  __asm__ volatile("hlt" : : : "memory");
}
