// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "picture/CutBudget.h"

#include "platform/image/PixelBuffer.h"
#include "platform/system/Cores.h"
#include "platform/system/SysUtils.h"

namespace picture {

CutBudget MachineCutBudget(int jobs) {
  return MakeCutBudget(CutMachine{AvailableCores(), jobs, OpenFileLimit(), PixelBuffer::MemoryLimit()});
}

}  // namespace picture
