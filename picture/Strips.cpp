#include "picture/Strips.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/image/BmpFormat.h"
#include "platform/system/FileIO.h"

namespace picture {

namespace {

// Strips are encoded in groups side by side, in one pass over the rows; a
// group's files take at most about this many bytes.
constexpr std::size_t kGroupBytes = std::size_t{8} << 20;
constexpr int kMaxGroup = 16;

// A strip's file, written under a temporary name, or why it could not be.
struct WrittenStrip {
  std::unique_ptr<PendingFile> file;
  std::exception_ptr error;
  bool done = false;
};

// Encodes groups of strips of the padded working picture and writes each
// under a temporary name. One for each thread: it keeps its buffers.
class StripWriter {
 public:
  StripWriter(const PixelBuffer& pixels, const std::string& pathText) : pixels_(pixels), pathText_(pathText) {}

  // Strips first to first + count - 1, handed in order to done(index, strip);
  // after a strip that fails, the rest of the group are left out.
  template <typename Done>
  void Write(int first, int count, Done&& done) {
    files_.resize(static_cast<std::size_t>(count));
    WrittenStrip strip;
    try {
      EncodeBmp24Columns(pixels_, first * StripWidth, StripWidth, std::span(files_));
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
  std::vector<std::vector<std::uint8_t>> files_;
};

// Names a written strip; returns its error, if any.
std::exception_ptr Name(WrittenStrip& strip, ReplacedFileReleaser* releaser) {
  try {
    if (strip.error) std::rethrow_exception(strip.error);
    ReplacedFile replaced = strip.file->Commit();
    if (releaser) releaser->Release(std::move(replaced));
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

// Writes the strips in order on this thread; returns the index of the first
// that fails, with its error, or count.
int WriteStripsHere(const PixelBuffer& pixels, const std::string& pathText, int count, int group,
                    std::exception_ptr& error) {
  StripWriter writer(pixels, pathText);
  int failed = count;
  for (int first = 0; first < count && failed == count; first += group) {
    writer.Write(first, std::min(group, count - first), [&](int k, WrittenStrip strip) {
      if (failed < k) return;
      if ((error = Name(strip, nullptr))) failed = k;
    });
  }
  return failed;
}

// Encodes and writes groups of strips on worker threads, a few ahead of this
// thread, which gives each strip its name in order. Stops at the first strip
// that fails, in order: no later strip takes its name, and the later ones
// already written are removed. Returns that strip's index, with its error, or
// count.
int WriteStrips(const PixelBuffer& pixels, const std::string& pathText, int count, std::exception_ptr& error) {
  const std::size_t stripBytes = std::max<std::size_t>(1, static_cast<std::size_t>(pixels.Height()) * StripWidth * 3);
  const int group = static_cast<int>(std::clamp<std::size_t>(kGroupBytes / stripBytes, 1, kMaxGroup));
  const int groups = (count + group - 1) / group;
  const int threads = std::min(groups, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  if (threads < 2) return WriteStripsHere(pixels, pathText, count, group, error);
  // Strips written ahead of the one being named: enough to keep every worker
  // busy, and a bound on the temporary files.
  const int ahead = 2 * threads * group;

  std::vector<WrittenStrip> strips(static_cast<std::size_t>(count));
  std::mutex mutex;
  std::condition_variable changed;
  int next = 0;   // the first strip of the next group a worker takes
  int named = 0;  // strips that have their names
  bool stop = false;

  const auto work = [&] {
    StripWriter writer(pixels, pathText);
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stop || next >= count || next < named + ahead; });
      if (stop || next >= count) return;
      const int first = next;
      const int end = std::min(count, first + group);
      next = end;
      lock.unlock();
      writer.Write(first, end - first, [&](int k, WrittenStrip strip) {
        const std::lock_guard done(mutex);
        strips[static_cast<std::size_t>(k)] = std::move(strip);
        changed.notify_all();
      });
      lock.lock();
    }
  };

  int failed = count;
  ReplacedFileReleaser releaser;
  {
    std::vector<std::jthread> workers;
    // However this block is left, the workers are told to stop before they are joined.
    struct StopOnExit {
      std::mutex& mutex;
      std::condition_variable& changed;
      bool& stop;
      ~StopOnExit() {
        const std::lock_guard lock(mutex);
        stop = true;
        changed.notify_all();
      }
    } stopOnExit{mutex, changed, stop};
    for (int i = 0; i < threads; ++i) {
      try {
        workers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer workers, as long as there is one
      }
    }
    if (workers.empty()) return WriteStripsHere(pixels, pathText, count, group, error);

    for (int k = 0; k < count; ++k) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return strips[static_cast<std::size_t>(k)].done; });
      WrittenStrip strip = std::move(strips[static_cast<std::size_t>(k)]);
      lock.unlock();
      if ((error = Name(strip, &releaser))) {
        failed = k;
        break;
      }
      lock.lock();
      named = k + 1;
      changed.notify_all();
    }
  }
  return failed;  // the strips left unnamed remove their files as they go
}

}  // namespace

std::string StripFileName(const std::string& pathText, int number) {
  return pathText + ".part" + std::to_string(number) + ".bmp";
}

void CutIntoStrips(TPicture& working, TPicture& scratch, const std::string& pathText, const WarnFunction& warn) {
  const int width = working.Width();
  if (width < StripWidth) warn("Dieses Bild ist nicht >=44 Pixel breit", "Fehler");
  const int lastStrip = width / StripWidth;

  TBitmap& source = working.Bitmap();
  source.SetWidth((lastStrip + 1) * StripWidth);
  const int height = source.Height();

  TBitmap& strip = scratch.Bitmap();
  strip.SetHeight(height);
  strip.SetWidth(StripWidth);

  // Each strip is encoded straight from the working picture; only the last
  // one tried is left in the scratch picture.
  std::exception_ptr error;
  const int last = std::min(WriteStrips(source.Pixels(), pathText, lastStrip + 1, error), lastStrip);
  strip.Canvas().CopyRect(TRect{0, 0, StripWidth, height}, source.Canvas(),
                          TRect{last * StripWidth, 0, (last + 1) * StripWidth, height});
  if (error) std::rethrow_exception(error);
}

}  // namespace picture
