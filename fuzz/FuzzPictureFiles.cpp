// Feeds any bytes to the BMP and icon readers: they may refuse them, but must
// never crash, hang, leak or allocate without bound.
#include <QtGlobal>
#include <cstddef>
#include <cstdint>

#include "platform/BmpFormat.h"
#include "platform/FormatError.h"
#include "platform/IcoFormat.h"
#include "platform/SysUtils.h"

namespace {

// Qt's image plugins warn about every damaged PNG or JPEG; the fuzzer's log
// needs none of it.
void Silent(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qInstallMessageHandler(Silent);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    DecodeBmp(data, size);
  } catch (const FormatError&) {
  } catch (const EOutOfResources&) {
  }
  try {
    DecodeIco(data, size);
  } catch (const FormatError&) {
  } catch (const EOutOfResources&) {
  }
  return 0;
}
