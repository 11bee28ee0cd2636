// SPDX-License-Identifier: BSD-2-Clause-Patent
// Pool allocation: the pool type asked for, the zero fill, failure as null,
// and blocks given back to FreePool.
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <RecordingDebugLib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
// Runs the pool functions against two fake boot services reached through gBS. The fakes log each
// call in gPool and take their outcome from it, so a test sets Fail or FreeStatus before it calls
// the library. SetUp renews this global state and the recorded asserts, so nothing carries over
// between tests.
struct Pool {
  std::vector<EFI_MEMORY_TYPE> Types;
  std::vector<VOID *> Freed;
  bool Fail = false;
  EFI_STATUS FreeStatus = EFI_SUCCESS;
} gPool;

// Logs the type even when the call fails. The 1 left in *Buffer then exposes a library that
// ignores the status, since it would return a non-null pointer.
EFI_STATUS EFIAPI FakeAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  gPool.Types.push_back(Type);
  if (gPool.Fail) {
    *Buffer = (VOID *)0x1; // an out-parameter is only good after a success
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = std::malloc(Size);
  // Without this fill malloc might hand out zeros by chance, and the zero check would pass with no
  // clearing done.
  std::memset(*Buffer, 0xAA, Size); // the firmware's pool is not cleared
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFreePool(VOID *Buffer) {
  gPool.Freed.push_back(Buffer);
  // A refused block is not released, which lets a test pass the address of a local variable that
  // std::free must not get.
  if (gPool.FreeStatus == EFI_SUCCESS) {
    std::free(Buffer);
  }
  return gPool.FreeStatus;
}

class MemoryAllocation : public ::testing::Test {
protected:
  void SetUp() override {
    gPool = Pool{};
    RecordingDebugLib::Reset();
    Services.AllocatePool = FakeAllocatePool;
    Services.FreePool = FakeFreePool;
    gBS = &Services;
  }
  void TearDown() override {
    gBS = nullptr;
  }
  EFI_BOOT_SERVICES Services{};
};

TEST_F(MemoryAllocation, ZeroPoolIsBootServicesDataFilledWithZeros) {
  auto *Block = (UINT8 *)AllocateZeroPool(96);
  ASSERT_NE(Block, nullptr);
  for (UINTN I = 0; I < 96; I++) {
    ASSERT_EQ(Block[I], 0) << "byte " << I;
  }
  auto *Plain = (UINT8 *)AllocatePool(8);
  ASSERT_NE(Plain, nullptr);
  EXPECT_EQ(Plain[0], 0xAA); // AllocatePool leaves the block as it comes
  EXPECT_EQ(gPool.Types, (std::vector<EFI_MEMORY_TYPE>{EfiBootServicesData, EfiBootServicesData}));
  FreePool(Block);
  FreePool(Plain);
  // Both blocks are released by now; only their addresses are compared, in the order of the calls.
  EXPECT_EQ(gPool.Freed, (std::vector<VOID *>{Block, Plain}));
  EXPECT_TRUE(RecordingDebugLib::Asserts().empty());
}

TEST_F(MemoryAllocation, FailedAllocationGivesNull) {
  gPool.Fail = true;
  EXPECT_EQ(AllocatePool(16), nullptr);
  // The zero fill has to be skipped here, as there is no block to write to.
  EXPECT_EQ(AllocateZeroPool(16), nullptr);
}

TEST_F(MemoryAllocation, FailedFreeIsReported) {
  int NotAPoolBlock = 0;
  gPool.FreeStatus = EFI_INVALID_PARAMETER;
  FreePool(&NotAPoolBlock);
  // FreePool returns nothing, so the recorded assert is how the refused status shows.
  EXPECT_EQ(RecordingDebugLib::AssertDescriptions(), (std::vector<std::string>{"!EFI_ERROR (Status)"}));
}
} // namespace
