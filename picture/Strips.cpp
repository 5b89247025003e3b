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
  std::size_t bytes = 0;
  std::exception_ptr error;
  bool done = false;
};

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

// Names a written strip; returns its error, if any.
std::exception_ptr Name(WrittenStrip& strip, ReplacedFileReleaser* releaser, const CutSettings& settings) {
  try {
    if (strip.error) std::rethrow_exception(strip.error);
    ReplacedFile replaced = strip.file->Commit();
    if (releaser) releaser->Release(std::move(replaced));
    if (settings.stripWritten) settings.stripWritten(strip.bytes);
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

// Writes the strips in order on this thread; returns the index of the first
// that fails, with its error, or count.
int WriteStripsHere(const PixelBuffer& pixels, const std::string& pathText, int count, int group,
                    const CutSettings& settings, std::exception_ptr& error) {
  StripWriter writer(pixels, pathText, settings.stripWidth);
  int failed = count;
  for (int first = 0; first < count && failed == count; first += group) {
    writer.Write(first, std::min(group, count - first), [&](int k, WrittenStrip strip) {
      if (failed < k) return;
      if ((error = Name(strip, nullptr, settings))) failed = k;
    });
  }
  return failed;
}

// Strips encoded and written on worker threads, a few ahead of the thread
// that names them. It owns the workers and everything they share: destroying
// it tells every worker to stop and then joins them, so no caller can get
// that order wrong.
class StripWorkers {
 public:
  StripWorkers(const PixelBuffer& pixels, const std::string& pathText, int stripWidth, int count, int group,
               int ahead)
      : pixels_(pixels), pathText_(pathText), stripWidth_(stripWidth), count_(count), group_(group), ahead_(ahead),
        strips_(static_cast<std::size_t>(count)) {}

  ~StripWorkers() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  StripWorkers(const StripWorkers&) = delete;
  StripWorkers& operator=(const StripWorkers&) = delete;

  // Starts up to `threads` workers; returns how many are running.
  int Start(int threads) {
    workers_.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) {
      try {
        workers_.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break;  // fewer workers, as long as there is one
      }
    }
    return static_cast<int>(workers_.size());
  }

  // Waits for strip k to be written, or to fail.
  WrittenStrip Take(int k) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return strips_[static_cast<std::size_t>(k)].done; });
    return std::move(strips_[static_cast<std::size_t>(k)]);
  }

  // Strips 0 to k have their names: the workers may go further ahead.
  void Named(int k) {
    {
      const std::lock_guard lock(mutex_);
      named_ = k + 1;
    }
    changed_.notify_all();
  }

 private:
  void Work() {
    StripWriter writer(pixels_, pathText_, stripWidth_);
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || next_ >= count_ || next_ < named_ + ahead_; });
      if (stop_ || next_ >= count_) return;
      const int first = next_;
      const int end = std::min(count_, first + group_);
      next_ = end;
      lock.unlock();
      writer.Write(first, end - first, [&](int k, WrittenStrip strip) {
        {
          const std::lock_guard done(mutex_);
          strips_[static_cast<std::size_t>(k)] = std::move(strip);
        }
        changed_.notify_all();
      });
      lock.lock();
    }
  }

  const PixelBuffer& pixels_;
  const std::string& pathText_;
  const int stripWidth_;
  const int count_;
  const int group_;
  const int ahead_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WrittenStrip> strips_;  // guarded by mutex_, as are the three below
  int next_ = 0;                      // the first strip of the next group a worker takes
  int named_ = 0;                     // strips that have their names
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

// Encodes and writes groups of strips on worker threads, a few ahead of this
// thread, which gives each strip its name in order. Stops at the first strip
// that fails, in order: no later strip takes its name, and the later ones
// already written are removed. Returns that strip's index, with its error, or
// count.
int WriteStrips(const PixelBuffer& pixels, const std::string& pathText, int count, const CutSettings& settings,
                std::exception_ptr& error) {
  const std::size_t stripBytes =
      std::max<std::size_t>(1, static_cast<std::size_t>(pixels.Height()) * static_cast<std::size_t>(settings.stripWidth) * 3);
  const int group = static_cast<int>(std::clamp<std::size_t>(kGroupBytes / stripBytes, 1, kMaxGroup));
  const int groups = (count + group - 1) / group;
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int threads = std::min(groups, settings.threads > 0 ? settings.threads : cores);
  if (threads < 2) return WriteStripsHere(pixels, pathText, count, group, settings, error);

  ReplacedFileReleaser releaser;
  // Strips written ahead of the one being named: enough to keep every worker
  // busy, and a bound on the temporary files.
  StripWorkers workers(pixels, pathText, settings.stripWidth, count, group, 2 * threads * group);
  if (workers.Start(threads) == 0) return WriteStripsHere(pixels, pathText, count, group, settings, error);
  for (int k = 0; k < count; ++k) {
    WrittenStrip strip = workers.Take(k);
    if ((error = Name(strip, &releaser, settings))) return k;  // the strips left unnamed remove their files as they go
    workers.Named(k);
  }
  return count;
}

}  // namespace

std::string StripFileName(const std::string& pathText, int number) {
  return pathText + ".part" + std::to_string(number) + ".bmp";
}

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
