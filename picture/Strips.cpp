#include "picture/Strips.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "picture/StripWorkers.h"
#include "platform/image/BmpFormat.h"
#include "platform/system/FileIO.h"
#include "platform/system/LockFile.h"
#include "platform/system/SysUtils.h"

namespace picture {

namespace {

// Strips are encoded in groups side by side, in one pass over the rows; a
// group's files take at most about this many bytes.
constexpr std::size_t kGroupBytes = std::size_t{8} << 20;
constexpr int kMaxGroup = 16;

// Encodes groups of strips of the padded working picture and writes each
// under a temporary name. One for each thread: it keeps its buffers.
class StripWriter {
 public:
  StripWriter(const PixelBuffer& pixels, const std::string& pathText, int stripWidth)
      : pixels_(pixels), pathText_(pathText), stripWidth_(stripWidth) {}

  // Strips first to first + count - 1, handed in order to done(index, strip);
  // after a strip that fails, the rest of the group are left out.
  template <typename Done>
  void Write(int first, int count, Done&& done) {
    WrittenStrip strip;
    try {
      // Inside the try: on a worker thread an escaping bad_alloc would end the program.
      files_.resize(static_cast<std::size_t>(count));
      EncodeBmp24Columns(pixels_, first * stripWidth_, stripWidth_, std::span(files_));
    } catch (...) {
      strip.error = std::current_exception();
      strip.done = true;
      done(first, std::move(strip));
      return;
    }
    for (int i = 0; i < count; ++i) {
      const std::vector<std::uint8_t>& bytes = files_[static_cast<std::size_t>(i)];
      try {
        strip.file = std::make_unique<PendingFile>(StripFileName(pathText_, first + i + 1), bytes.data(), bytes.size());
        strip.bytes = bytes.size();
      } catch (...) {
        strip.error = std::current_exception();
      }
      strip.done = true;
      const bool failed = strip.error != nullptr;
      done(first + i, std::exchange(strip, WrittenStrip{}));
      if (failed) return;
    }
  }

 private:
  const PixelBuffer& pixels_;
  const std::string& pathText_;
  const int stripWidth_;
  std::vector<std::vector<std::uint8_t>> files_;
};

// Writes the strips in order on this thread; returns the index of the first
// that fails, with its error, or count.
int WriteStripsHere(const PixelBuffer& pixels, const std::string& pathText, int count, int group,
                    const CutSettings& settings, std::exception_ptr& error) {
  StripWriter writer(pixels, pathText, settings.stripWidth);
  int failed = count;
  for (int first = 0; first < count && failed == count; first += group) {
    writer.Write(first, std::min(group, count - first), [&](int k, WrittenStrip strip) {
      if (failed < k) return;
      if ((error = NameStrip(strip, nullptr, settings))) failed = k;
    });
  }
  return failed;
}

// Encodes and writes groups of strips on worker threads, a few ahead of this
// thread, which gives each strip its name in order. Stops at the first strip
// that fails, in order: no later strip takes its name, and the later ones
// already written are removed. Returns that strip's index, with its error, or
// count.
int WriteStrips(const PixelBuffer& pixels, const std::string& pathText, int count, const CutSettings& settings,
                std::exception_ptr& error) {
  const std::size_t stripBytes =
      std::max<std::size_t>(1, static_cast<std::size_t>(pixels.Height()) * static_cast<std::size_t>(settings.stripWidth) * 3);
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int wanted = static_cast<int>(std::clamp<std::size_t>(kGroupBytes / stripBytes, 1, kMaxGroup));
  const int threads = std::min((count + wanted - 1) / wanted, settings.threads > 0 ? settings.threads : cores);
  // Strips written ahead of the one being named: enough to keep every worker
  // busy, and within the files the process may open.
  const WorkerSpan span = SpanWithinFiles(wanted, threads, settings);
  const int group = span.group;
  if (threads < 2) return WriteStripsHere(pixels, pathText, count, group, settings, error);

  StripWorkers workers(count, group, span.ahead);
  const auto makeWriter = [&]() -> GroupWriter {
    auto writer = std::make_shared<StripWriter>(pixels, pathText, settings.stripWidth);
    return [writer](int first, int n, const StripDone& done) { writer->Write(first, n, done); };
  };
  if (workers.Start(threads, makeWriter) == 0) return WriteStripsHere(pixels, pathText, count, group, settings, error);
  return workers.NameInOrder(settings, error);
}

}  // namespace

std::string StripFileName(const std::string& pathText, int number) {
  return pathText + ".part" + std::to_string(number) + ".bmp";
}

std::string StripsLockName(const std::string& pathText) {
  const std::filesystem::path path(pathText);
  const std::string name = path.filename().string();
  constexpr std::size_t kLongestName = 255;  // NAME_MAX of Linux's file systems
  std::string lockName = "." + name + ".velmora-lock";
  if (lockName.size() > kLongestName) {
    std::uint64_t hash = 14695981039346656037u;  // FNV-1a
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    lockName = ".velmora-lock-" + std::string(hex);
  }
  return (path.parent_path() / lockName).string();
}

StripsLock::StripsLock(const std::string& pathText) {
  const std::string lockName = StripsLockName(pathText);
  try {
    file_ = LockFile::TryHold(lockName);
  } catch (const EFCreateError&) {
    const std::string folder = std::filesystem::path(lockName).parent_path().string();
    struct stat info {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    throw;
  }
  if (!file_) {
    throw EFCreateError("Cannot cut into \"" + StripFileName(pathText, 1) +
                        "\" and on: another cut of these strips is running");
  }
}

StripsLock::~StripsLock() = default;

std::string NarrowWarning(int stripWidth) {
  return "Dieses Bild ist nicht >=" + std::to_string(stripWidth) + " Pixel breit";
}

void CutIntoStrips(TPicture& working, TPicture& scratch, const std::string& pathText, const WarnFunction& warn,
                   const CutSettings& settings) {
  const int stripWidth = settings.stripWidth;
  const int width = working.Width();
  if (width < stripWidth) warn(NarrowWarning(stripWidth), "Fehler");
  const int lastStrip = width / stripWidth;

  TBitmap& source = working.Bitmap();
  TBitmap& strip = scratch.Bitmap();
  // The scratch picture may share the working picture's pixels (after a
  // crop): it lets go of them first so that the padding widens in place.
  strip = TBitmap();
  source.SetWidth((lastStrip + 1) * stripWidth);
  const int height = source.Height();
  // Both sides at once: the scratch picture never passes through a size that
  // mixes the old picture's width with the new one's height.
  strip.SetSize(stripWidth, height);

  // Each strip is encoded straight from the working picture; only the last
  // one tried is left in the scratch picture.
  std::exception_ptr error;
  const int last = std::min(WriteStrips(source.Pixels(), pathText, lastStrip + 1, settings, error), lastStrip);
  strip.Canvas().CopyRect(TRect{0, 0, stripWidth, height}, source.Canvas(),
                          TRect{last * stripWidth, 0, (last + 1) * stripWidth, height});
  if (error) std::rethrow_exception(error);
}

}  // namespace picture
