// SPDX-License-Identifier: BSD-2-Clause-Patent
// The pool: alignment, the fill pattern, the account of blocks, failure
// injection and the loud failure on freeing what was never allocated.
#include <Simulator/SimulatorTest.h>

#include <gtest/gtest-spi.h>

namespace fwsim {
namespace {

// Allocates and frees through the boot services table, then compares the results with the books
// that Sim.Pool() keeps. Allocate and Free take the route that code under test takes, while the
// block list, the call counters and the failure injection are reached on the pool directly. An
// injected failure counts calls from the moment it is set, so its place among the allocations
// decides which one fails.
class PoolTest : public SimulatorTest {
protected:
  EFI_STATUS Allocate(UINTN Size, VOID **Buffer, EFI_MEMORY_TYPE Type = EfiBootServicesData) {
    return Sim.BootServices()->AllocatePool(Type, Size, Buffer);
  }
  EFI_STATUS Free(VOID *Buffer) {
    return Sim.BootServices()->FreePool(Buffer);
  }
};

TEST_F(PoolTest, BlocksAreAlignedFilledAndAccountedUntilFreed) {
  // 1 and 7 are not multiples of 8, so the alignment checked below cannot simply follow from the
  // sizes.
  const UINTN Sizes[] = {1, 7, 24, 4096};
  VOID *Blocks[4];
  for (int I = 0; I < 4; ++I) {
    ASSERT_EQ(Allocate(Sizes[I], &Blocks[I], I == 3 ? EfiLoaderData : EfiBootServicesData), EFI_SUCCESS);
    EXPECT_EQ(reinterpret_cast<UINTN>(Blocks[I]) % 8, 0u);
    const UINT8 *Bytes = static_cast<const UINT8 *>(Blocks[I]);
    for (UINTN B = 0; B < Sizes[I]; ++B) {
      // ASSERT stops at the first wrong byte; EXPECT could report up to 4096 failures for the last
      // block.
      ASSERT_EQ(Bytes[B], Pool::kFillByte) << "byte " << B << " of a block of " << Sizes[I];
    }
  }
  std::vector<PoolBlock> Live = Sim.Pool().Blocks();
  ASSERT_EQ(Live.size(), 4u);
  for (int I = 0; I < 4; ++I) {
    // Comparing by index relies on the list being in allocation order.
    EXPECT_EQ(Live[I].Address, Blocks[I]);
    EXPECT_EQ(Live[I].Size, Sizes[I]);
    EXPECT_EQ(Live[I].Image, nullptr) << "allocated by the test, not by an image";
  }
  EXPECT_EQ(Live[3].Type, EfiLoaderData);
  EXPECT_EQ(Live[0].Type, EfiBootServicesData);

  EXPECT_EQ(Free(Blocks[1]), EFI_SUCCESS);
  // Live is a copy, so it has to be fetched again to show the effect of a free.
  Live = Sim.Pool().Blocks();
  ASSERT_EQ(Live.size(), 3u);
  EXPECT_EQ(Sim.Pool().Find(Blocks[1]), nullptr);
  // The list closes up: with index 1 gone, the block that was at index 2 moves to 1.
  EXPECT_EQ(Live[1].Address, Blocks[2]);
  for (VOID *Block : {Blocks[0], Blocks[2], Blocks[3]}) {
    EXPECT_EQ(Free(Block), EFI_SUCCESS);
  }
  EXPECT_TRUE(Sim.Pool().Blocks().empty());
}

TEST_F(PoolTest, InvalidRequestsAllocateNothing) {
  VOID *Buffer = nullptr;
  EXPECT_EQ(Allocate(8, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Allocate(8, &Buffer, EfiMaxMemoryType), EFI_INVALID_PARAMETER);
  // This type lies inside the enumeration, unlike EfiMaxMemoryType, and is refused all the same.
  EXPECT_EQ(Allocate(8, &Buffer, EfiConventionalMemory), EFI_INVALID_PARAMETER);
  // Anything added to MAX_UINTN wraps, for example plus 1 gives 0, so a huge request must not turn
  // into a tiny one.
  EXPECT_EQ(Allocate(MAX_UINTN, &Buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_TRUE(Sim.Pool().Blocks().empty());
}

TEST_F(PoolTest, FailsTheNthAllocationOnly) {
  VOID *Buffer = nullptr;
  ASSERT_EQ(Allocate(8, &Buffer), EFI_SUCCESS); // earlier calls do not count
  Sim.Pool().FailAllocation(2, EFI_DEVICE_ERROR);
  VOID *First = nullptr;
  // A recognisable non-null value, so that clearing the pointer would show up as well as filling
  // it.
  VOID *Second = reinterpret_cast<VOID *>(0x1234);
  VOID *Third = nullptr;
  EXPECT_EQ(Allocate(8, &First), EFI_SUCCESS);
  EXPECT_EQ(Allocate(8, &Second), EFI_DEVICE_ERROR);
  EXPECT_EQ(Second, reinterpret_cast<VOID *>(0x1234)) << "a failed allocation leaves the out-parameter alone";
  EXPECT_EQ(Allocate(8, &Third), EFI_SUCCESS);
  // Buffer, First and Third are live. The call count below is 4 because it also takes in the
  // failed call and the one made before the injection.
  EXPECT_EQ(Sim.Pool().Blocks().size(), 3u);
  EXPECT_EQ(Sim.Pool().AllocationCalls(), 4u);
}

TEST_F(PoolTest, FailsEveryAllocationFromTheNthUntilStopped) {
  Sim.Pool().FailAllocationsFrom(2);
  VOID *Buffer = nullptr;
  EXPECT_EQ(Allocate(8, &Buffer), EFI_SUCCESS);
  // With a start of 2, calls 2, 3 and 4 fail, where FailAllocation would have failed call 2 alone.
  for (int I = 0; I < 3; ++I) {
    EXPECT_EQ(Allocate(8, &Buffer), EFI_OUT_OF_RESOURCES) << "call " << I + 2;
  }
  Sim.Pool().StopFailing();
  EXPECT_EQ(Allocate(8, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Sim.Pool().Blocks().size(), 2u);
}

TEST_F(PoolTest, InjectedFreeFailureKeepsTheBlock) {
  VOID *Blocks[3] = {};
  for (VOID *&Block : Blocks) {
    ASSERT_EQ(Allocate(8, &Block), EFI_SUCCESS);
  }
  Sim.Pool().FailFree(2, EFI_DEVICE_ERROR);
  EXPECT_EQ(Free(Blocks[0]), EFI_SUCCESS);
  EXPECT_EQ(Free(Blocks[1]), EFI_DEVICE_ERROR);
  EXPECT_NE(Sim.Pool().Find(Blocks[1]), nullptr) << "a failed free frees nothing";
  EXPECT_EQ(Free(Blocks[2]), EFI_SUCCESS) << "only the Nth call fails";
  // Without arguments the very next free fails, and the one after it goes through.
  Sim.Pool().FailFree();
  EXPECT_EQ(Free(Blocks[1]), EFI_INVALID_PARAMETER) << "the default status";
  EXPECT_EQ(Free(Blocks[1]), EFI_SUCCESS);
  EXPECT_TRUE(Sim.Pool().Blocks().empty());
  // Failed calls count too: three frees after the first injection and two after the second.
  EXPECT_EQ(Sim.Pool().FreeCalls(), 5u);
}

TEST_F(PoolTest, FreeingWhatIsNoBlockFailsTheTest) {
  VOID *Buffer = nullptr;
  ASSERT_EQ(Allocate(16, &Buffer), EFI_SUCCESS);
  // Offset 8 keeps the pointer 8-byte aligned, so alignment alone cannot give it away; only the
  // start of a block may be freed.
  UINT8 *Inside = static_cast<UINT8 *>(Buffer) + 8;
  int Stack = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  // The macro catches the failure that the pool reports, and the assignment inside it keeps the
  // returned status for the next check.
  EXPECT_NONFATAL_FAILURE(Status = Free(&Stack), "not an allocated pool block");
  EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  EXPECT_NONFATAL_FAILURE(Free(Inside), "not an allocated pool block");
  EXPECT_EQ(Free(Buffer), EFI_SUCCESS);
  // The address was a valid block until the line before, so this is the double free case.
  EXPECT_NONFATAL_FAILURE(Free(Buffer), "not an allocated pool block");
}

} // namespace
} // namespace fwsim
