// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "decoding/JpegRows.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

// After <cstdio>: jpeglib.h uses FILE and size_t without including them.
#include <jerror.h>
#include <jpeglib.h>

#include "decoding/DisplayedRows.h"

namespace decoding {

namespace {

// libjpeg's warnings that lose no pixel: what they skip or doubt is not
// picture data. Every other one (the file or a scan's data ending early, a
// bad Huffman or arithmetic code, a restart marker missed, an inconsistent
// progression) means pixels decoded from nothing.
constexpr int kHarmlessWarnings[] = {
    JWRN_EXTRANEOUS_DATA,  // bytes between the header's marker segments, skipped
    JWRN_JFIF_MAJOR,       // a JFIF version not known, read as version 1
    JWRN_ADOBE_XFORM,      // an Adobe colour transform code not known: YCbCr assumed
    JWRN_NOT_SEQUENTIAL,   // spectral parameters of a baseline scan, which mean nothing there
    JWRN_BOGUS_ICC,        // a malformed ICC marker, which libvips' reading of the profile judges
};
constexpr int kFlawKinds = sizeof kHarmlessWarnings / sizeof kHarmlessWarnings[0];

constexpr std::size_t kReadBytes = 64 * 1024;

// libjpeg's error manager, extended: an error or a warning that loses
// pixels jumps back to the call that met it; the others are kept, a text
// for each kind, without allocating, to be told once libjpeg returns.
struct Errors {
  jpeg_error_mgr manager;  // first: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  char reason[JMSG_LENGTH_MAX];
  int flawCodes[kFlawKinds];
  char flawTexts[kFlawKinds][JMSG_LENGTH_MAX];
  int flaws;
  int told;
  bool pastHeader;  // the first scan's data has begun
};

// Reads the file with pread, from its start, leaving the descriptor's
// offset to libvips, which shares it.
struct FileSource {
  jpeg_source_mgr manager;  // first, as for Errors
  int descriptor;
  off_t offset;
  int readError;
  JOCTET bytes[kReadBytes];
};

[[noreturn]] void Stop(j_common_ptr info) {
  Errors& errors = *reinterpret_cast<Errors*>(info->err);
  (*info->err->format_message)(info, errors.reason);
  std::longjmp(errors.jump, 1);
}

void Message(j_common_ptr info, int level) {
  if (level >= 0) return;  // a trace
  Errors& errors = *reinterpret_cast<Errors*>(info->err);
  const int code = info->err->msg_code;
  if (JpegWarningLosesPixels(code, errors.pastHeader)) Stop(info);
  ++info->err->num_warnings;
  if (std::find(errors.flawCodes, errors.flawCodes + errors.flaws, code) != errors.flawCodes + errors.flaws) return;
  if (errors.flaws == kFlawKinds) return;
  errors.flawCodes[errors.flaws] = code;
  (*info->err->format_message)(info, errors.flawTexts[errors.flaws]);
  ++errors.flaws;
}

void Silent(j_common_ptr) {}

void StartSource(j_decompress_ptr) {}
void EndSource(j_decompress_ptr) {}

boolean FillSource(j_decompress_ptr info) {
  FileSource& source = *reinterpret_cast<FileSource*>(info->src);
  ssize_t got = 0;
  do {
    got = ::pread(source.descriptor, source.bytes, kReadBytes, source.offset);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    source.readError = errno;
    ERREXIT(info, JERR_FILE_READ);
  }
  if (got == 0) {
    // Loses pixels: Message jumps back. libjpeg's own answer, an end marker, were it to return.
    WARNMS(info, JWRN_JPEG_EOF);
    source.bytes[0] = 0xFF;
    source.bytes[1] = JPEG_EOI;
    got = 2;
  } else {
    source.offset += got;
  }
  source.manager.next_input_byte = source.bytes;
  source.manager.bytes_in_buffer = static_cast<std::size_t>(got);
  return TRUE;
}

void SkipSource(j_decompress_ptr info, long count) {
  FileSource& source = *reinterpret_cast<FileSource*>(info->src);
  if (count <= 0) return;
  const std::size_t skip = static_cast<std::size_t>(count);
  if (skip <= source.manager.bytes_in_buffer) {
    source.manager.next_input_byte += skip;
    source.manager.bytes_in_buffer -= skip;
    return;
  }
  // Past what was read: the next read starts there, and finds the end if the file has none.
  source.offset += static_cast<off_t>(skip - source.manager.bytes_in_buffer);
  source.manager.bytes_in_buffer = 0;
}

// One decompression of the file. Each step returns false, the reason kept,
// on the first error or warning that loses pixels; none may be called after.
class JpegReader {
 public:
  explicit JpegReader(int descriptor) {
    info_.err = jpeg_std_error(&errors_.manager);
    errors_.manager.error_exit = Stop;
    errors_.manager.emit_message = Message;
    errors_.manager.output_message = Silent;
    source_.manager.init_source = StartSource;
    source_.manager.fill_input_buffer = FillSource;
    source_.manager.skip_input_data = SkipSource;
    source_.manager.resync_to_restart = jpeg_resync_to_restart;
    source_.manager.term_source = EndSource;
    source_.descriptor = descriptor;
  }
  ~JpegReader() {
    if (created_) jpeg_destroy_decompress(&info_);
  }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  // Reads the header and starts decompressing with libjpeg's defaults, as
  // libvips' loader does: so the pixels are libvips' to the byte.
  bool Start() {
    if (setjmp(errors_.jump) != 0) return false;
    jpeg_create_decompress(&info_);
    created_ = true;
    info_.src = &source_.manager;
    jpeg_read_header(&info_, TRUE);
    errors_.pastHeader = true;
    jpeg_start_decompress(&info_);
    // libvips takes every CMYK JPEG to be stored inverted, as Adobe's are,
    // with or without Adobe's marker: the pixels stay those it gave.
    invert_ = info_.out_color_space == JCS_CMYK;
    return true;
  }

  const jpeg_decompress_struct& Info() const { return info_; }

  // Decodes the next `count` rows, from `top`, into the band.
  bool Read(RowBand& band, int top, int count) {
    band.top = top;
    band.count = 0;
    if (setjmp(errors_.jump) != 0) return false;
    while (band.count < count) {
      JSAMPROW rows[kBandRows];
      for (int i = 0; i < count - band.count; ++i) rows[i] = band.Row(top + band.count + i);
      const JDIMENSION got = jpeg_read_scanlines(&info_, rows, static_cast<JDIMENSION>(count - band.count));
      if (got == 0) ERREXIT(&info_, JERR_INPUT_EMPTY);  // cannot be with a source that never suspends
      band.count += static_cast<int>(got);
    }
    if (invert_) {
      std::uint8_t* const end = band.Row(top + count);
      for (std::uint8_t* value = band.Row(top); value < end; ++value) *value = static_cast<std::uint8_t>(255 - *value);
    }
    return true;
  }

  // Reads the rest of the stream to its end marker: what is cut off or
  // damaged after the last row shows here, a progressive JPEG's last scans too.
  bool Finish() {
    if (setjmp(errors_.jump) != 0) return false;
    jpeg_finish_decompress(&info_);
    return true;
  }

  std::string Reason() const {
    std::string reason = errors_.reason;
    if (source_.readError != 0) reason += ": " + std::error_code(source_.readError, std::generic_category()).message();
    return reason;
  }

  // Tells the flaws found since last told.
  void TellFlaws(const FlawFunction& flaw) {
    for (; errors_.told < errors_.flaws; ++errors_.told) {
      if (flaw) flaw(errors_.flawTexts[errors_.told]);
    }
  }

 private:
  jpeg_decompress_struct info_{};
  Errors errors_{};
  FileSource source_{};
  bool created_ = false;
  bool invert_ = false;
};

}  // namespace

bool JpegWarningLosesPixels(int messageCode, bool pastHeader) {
  // Bytes left over after a scan's data mean its blocks did not end where
  // the data did: they were decoded out of step with it, which is what a
  // damaged scan shows, often with no other warning.
  if (messageCode == JWRN_EXTRANEOUS_DATA) return pastHeader;
  return std::find(std::begin(kHarmlessWarnings), std::end(kHarmlessWarnings), messageCode) ==
         std::end(kHarmlessWarnings);
}

namespace {

class JpegDecoding final : public Decoding {
 public:
  JpegDecoding(int descriptor, VipsImage* header, const FlawFunction& flaw, int threads)
      : reader_(descriptor),
        flaw_(flaw),
        band_(header),
        shown_(header, band_, [this](int top, int count, std::string& why) {
          const bool read = reader_.Read(band_, top, count);
          reader_.TellFlaws(flaw_);
          if (!read) why = reader_.Reason();
          return read;
        }, threads) {}

  bool Start(VipsImage* header, std::string& reason) {
    const bool started = reader_.Start();
    reader_.TellFlaws(flaw_);
    if (!started) {
      reason = reader_.Reason();
      return false;
    }
    const jpeg_decompress_struct& info = reader_.Info();
    if (static_cast<int>(info.output_width) != header->Xsize || static_cast<int>(info.output_height) != header->Ysize ||
        info.output_components != header->Bands || header->BandFmt != VIPS_FORMAT_UCHAR) {
      reason = "libjpeg and libvips read its header differently";
      return false;
    }
    return shown_.Start(reason);
  }

  bool Next(int count, std::uint8_t* const* rows, std::string& reason) override {
    return shown_.Next(count, rows, reason);
  }

  bool Finish(std::string& reason) override {
    // A decoding stopped before the last row has nothing more to judge.
    if (!shown_.AllGiven()) return true;
    const bool finished = reader_.Finish();
    reader_.TellFlaws(flaw_);
    if (!finished) reason = reader_.Reason();
    return finished;
  }

 private:
  JpegReader reader_;
  const FlawFunction& flaw_;
  RowBand band_;
  ShownRows shown_;
};

}  // namespace

std::unique_ptr<Decoding> OpenJpeg(int descriptor, VipsImage* header, const FlawFunction& flaw, int threads,
                                   std::string& reason) {
  auto decoding = std::make_unique<JpegDecoding>(descriptor, header, flaw, threads);
  if (!decoding->Start(header, reason)) return nullptr;
  return decoding;
}

}  // namespace decoding
