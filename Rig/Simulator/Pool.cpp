// SPDX-License-Identifier: BSD-2-Clause-Patent
// Boot-services pool: blocks from the host heap, 8-byte aligned, filled with
// a pattern instead of zeros, each one accounted for until it is freed.
#include <Simulator/FirmwareSimulator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace fwsim {

namespace {
// The simulated machine's memory: larger requests fail as they would on a
// real one, instead of reaching the host allocator.
constexpr UINTN kMaxBlock = UINTN(1) << 30;

bool PoolTypeValid(EFI_MEMORY_TYPE Type) {
  UINT32 Value = static_cast<UINT32>(Type);
  // Types from 0x70000000 up belong to the OEM and the OS loader.
  return (Value < EfiMaxMemoryType && Type != EfiConventionalMemory && Type != EfiPersistentMemory) ||
         Value >= 0x70000000u;
}
} // namespace

Pool::~Pool() {
  for (auto &[Address, Block] : Live) {
    std::free(Block.Address);
  }
}

std::vector<PoolBlock> Pool::Blocks() const {
  std::vector<PoolBlock> Result;
  for (const auto &[Address, Block] : Live) {
    Result.push_back(Block);
  }
  std::sort(Result.begin(), Result.end(), [](const PoolBlock &A, const PoolBlock &B) { return A.Serial < B.Serial; });
  return Result;
}

std::vector<PoolBlock> Pool::BlocksOf(EFI_HANDLE Image) const {
  std::vector<PoolBlock> Result;
  for (const PoolBlock &Block : Blocks()) {
    if (Block.Image == Image) {
      Result.push_back(Block);
    }
  }
  return Result;
}

const PoolBlock *Pool::Find(const VOID *Address) const {
  auto It = Live.find(reinterpret_cast<UINTN>(Address));
  return It == Live.end() ? nullptr : &It->second;
}

const PoolBlock *Pool::Containing(const VOID *Address) const {
  UINTN Value = reinterpret_cast<UINTN>(Address);
  auto It = Live.upper_bound(Value);
  if (It == Live.begin()) {
    return nullptr;
  }
  --It;
  return Value < It->first + It->second.Size ? &It->second : nullptr;
}

EFI_STATUS Pool::Allocate(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer, EFI_HANDLE Owner) {
  EFI_STATUS Injected;
  bool Fails = AllocateFailure.Fails(Injected);
  if (Buffer == nullptr || !PoolTypeValid(Type)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Fails) {
    return Injected;
  }
  if (Size > kMaxBlock) {
    return EFI_OUT_OF_RESOURCES;
  }
  // malloc aligns to 16 on x86-64, more than the 8 that the pool promises.
  VOID *Block = std::malloc(Size == 0 ? 1 : Size);
  if (Block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memset(Block, kFillByte, Size);
  Live[reinterpret_cast<UINTN>(Block)] = PoolBlock{Block, Size, Type, Owner, ++Serials};
  *Buffer = Block;
  return EFI_SUCCESS;
}

EFI_STATUS Pool::Free(VOID *Buffer) {
  EFI_STATUS Injected;
  bool Fails = FreeFailure.Fails(Injected);
  auto It = Live.find(reinterpret_cast<UINTN>(Buffer));
  if (It == Live.end()) {
    ADD_FAILURE() << "FreePool of " << Buffer << ", which is not an allocated pool block";
    return EFI_INVALID_PARAMETER;
  }
  if (Fails) {
    return Injected;
  }
  std::free(It->second.Address);
  Live.erase(It);
  return EFI_SUCCESS;
}

} // namespace fwsim
