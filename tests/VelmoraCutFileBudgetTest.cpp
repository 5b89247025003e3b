// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// velmora-cut under low open-file limits: the files a batch may hold are
// shared among its pictures once, and a picture with more strips than its
// share parks the rest between bands, so that every picture is still read
// once (the bytes read and mapped from it counted with strace), with the same strips.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "MetafileWriter.h"
#include "PictureFixtures.h"
#include "TempDir.h"
#include "VelmoraCutRun.h"
#include "picture/StripLayout.h"
#include "platform/graphics/Graphics.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kStrace = "/usr/bin/strace";

// Runs velmora-cut in the folder under strace, with an open-file limit it
// cannot raise; returns its exit code and, by path, how many bytes each file
// it read gave read and pread64 and how many mmap mapped (a large BMP's bands
// are mapped), and in how many calls.
struct TracedRun {
  int exitCode = -1;
  std::map<std::string, int> calls;
  std::map<std::string, std::uint64_t> bytes;
};

TracedRun RunTraced(const std::vector<std::string>& arguments, const fs::path& folder, rlim_t files) {
  const fs::path logs = folder / ".trace";
  fs::create_directory(logs);
  // A log a thread, so that no call is split across lines by another's.
  TracedRun run;
  run.exitCode = RunVelmoraCutTraced({"-ff", "-qq", "-y", "-e", "trace=read,pread64,mmap", "-o", (logs / "t").string()},
                                     arguments, folder, files);
  // Lines such as "pread64(3</tmp/p.bmp>, ..., 4096, 0) = 4096" or
  // "mmap(NULL, 2101248, PROT_READ, MAP_SHARED, 3</tmp/p.bmp>, 0) = 0x7f..." name the file read.
  for (const auto& entry : fs::directory_iterator(logs)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      const bool mapped = line.starts_with("mmap(");
      if (!mapped && !line.starts_with("read(") && !line.starts_with("pread64(")) continue;
      const std::size_t from = line.find('<');
      const std::size_t to = line.find('>', from);
      const std::size_t result = line.rfind(" = ");
      if (from == std::string::npos || to == std::string::npos || result == std::string::npos) continue;
      const std::string name = fs::path(line.substr(from + 1, to - from - 1)).filename().string();
      ++run.calls[name];
      if (mapped) {
        run.bytes[name] += std::stoull(line.substr(line.find(", ") + 2));
      } else if (line[result + 3] != '-') {
        run.bytes[name] += std::stoull(line.substr(result + 3));
      }
    }
  }
  fs::remove_all(logs);
  return run;
}

// Files of the window's kinds that are loaded whole to be cut (an RLE BMP,
// an icon, a metafile), each over a mebibyte, so that their headers are a
// small part of them: their strips are counted before the batch from their
// headers, and the files are read once, by their cut, not once more to count.
TEST(VelmoraCutFileBudgetTest, PicturesLoadedWholeAreReadOnceNotAgainToCountTheirStrips) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  const auto save = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  using metafile_writer::Put16;
  using metafile_writer::Put32;
  // Bytes that no run would shorten.
  std::uint32_t state = 12345;
  const auto noise = [&] {
    state = state * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(state >> 16);
  };
  {
    // 2000 x 1000 at 8 bits in RLE8, every row in absolute runs of 250 pixels.
    std::vector<std::uint8_t> rows;
    for (int y = 0; y < 1000; ++y) {
      for (int run = 0; run < 8; ++run) {
        rows.insert(rows.end(), {0, 250});
        for (int x = 0; x < 250; ++x) rows.push_back(noise());
      }
      rows.insert(rows.end(), {0, 0});  // end of the row
    }
    rows.insert(rows.end(), {0, 1});  // end of the picture
    const std::uint32_t offset = 14 + 40 + 256 * 4;
    std::vector<std::uint8_t> bmp = {'B', 'M'};
    Put32(bmp, offset + static_cast<std::uint32_t>(rows.size()));
    Put32(bmp, 0);
    Put32(bmp, offset);
    for (const std::uint32_t field : {40u, 2000u, 1000u}) Put32(bmp, field);
    Put16(bmp, 1);  // planes
    Put16(bmp, 8);  // bits
    for (const std::uint32_t field : {1u, static_cast<std::uint32_t>(rows.size()), 0u, 0u, 256u, 0u}) Put32(bmp, field);
    for (std::uint32_t i = 0; i < 256; ++i) Put32(bmp, i * 0x010101u);
    bmp.insert(bmp.end(), rows.begin(), rows.end());
    save("runs.bmp", bmp);
  }
  {
    // One 32-bit image of 700 x 700, which the directory calls 256 x 256.
    constexpr std::uint32_t kSide = 700;
    const std::uint32_t imageBytes = 40 + kSide * kSide * 4 + (kSide + 31) / 32 * 4 * kSide;
    std::vector<std::uint8_t> ico;
    for (const std::uint32_t field : {0u, 1u, 1u}) Put16(ico, field);  // reserved, icon, one image
    ico.insert(ico.end(), {0, 0, 0, 0});                             // 256 x 256, no palette
    Put16(ico, 1);                                                    // planes
    Put16(ico, 32);                                                   // bits
    Put32(ico, imageBytes);
    Put32(ico, 6 + 16);
    for (const std::uint32_t field : {40u, kSide, 2 * kSide}) Put32(ico, field);
    Put16(ico, 1);
    Put16(ico, 32);
    for (int i = 0; i < 6; ++i) Put32(ico, 0);
    while (ico.size() < 6 + 16 + imageBytes) ico.push_back(noise());
    save("large.ico", ico);
  }
  {
    // 300 x 200 pixels of 60000 points.
    metafile_writer::EmfWriter emf(7938, 5292);
    for (std::uint32_t i = 0; i < 60000; ++i) emf.Record(15, {i % 300, i / 300, i});  // EMR_SETPIXELV
    save("points.emf", emf.Finish());
  }
  const std::vector<std::string> names = {"runs.bmp", "large.ico", "points.emf"};
  fs::create_directory(dir.path() / "cut");
  std::vector<std::string> arguments = {"-q", "-o", "cut"};
  arguments.insert(arguments.end(), names.begin(), names.end());
  struct rlimit own {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  TracedRun run = RunTraced(arguments, dir.path(), own.rlim_max);
  ASSERT_EQ(run.exitCode, 0);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::uintmax_t size = fs::file_size(dir / name);
    ASSERT_GT(size, std::uintmax_t{1} << 20);
    EXPECT_GE(run.bytes[name], size);
    EXPECT_LT(run.bytes[name], size + size / 2) << "in " << run.calls[name] << " calls";
    TPicture loaded;
    loaded.LoadFromFile(dir / name);
    EXPECT_EQ(StripsOf((dir.path() / "cut" / name).string()).size(),
              static_cast<std::size_t>(picture::StripLayout::CountStrips(loaded.Width(), 44, 0, picture::LastStrip::kPad)));
  }
}

// Fifteen BMPs and a PNG of ten strips each, fewer than the files a picture
// gets even under a hard limit of 64, and a BMP and a PNG of 100 strips,
// more than a picture gets at 64, and at 256 or 1024 with -j 15: whatever
// the limit and the jobs, each is read once, as when files are plenty (the
// small ones in the very same reads), and gives the same strips.
TEST(VelmoraCutFileBudgetTest, EachPictureIsReadOnceWhateverTheLimitAndJobs) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  std::map<std::string, std::size_t> pictures;  // by name, with its strips
  for (int i = 0; i < 15; ++i) {
    // Appended, not "p" + std::to_string(i): GCC 12 at -O3 wrongly warns that
    // a literal put before a temporary string may overlap it (GCC bug 105329).
    std::string name = "p";
    name += std::to_string(i);
    name += ".bmp";
    MakeBitmap(400 + i, 40, Varied).SaveToFile(dir / name);
    pictures[name] = 10;
  }
  // Tall enough for several bands at -j 15, so that parked strips are opened again.
  MakeBitmap(4400 - 3, 1000, Varied).SaveToFile(dir / "wide.bmp");
  pictures["wide.bmp"] = 100;
  const auto savePng = [&](int width, int height, const std::string& name) {
    QImage png(width, height, QImage::Format_RGB888);
    for (int y = 0; y < png.height(); ++y) {
      for (int x = 0; x < png.width(); ++x) png.setPixel(x, y, static_cast<QRgb>(Varied(x, y)) | 0xFF000000u);
    }
    return png.save(QString::fromStdString(dir / name));
  };
  ASSERT_TRUE(savePng(430, 40, "p.png"));
  pictures["p.png"] = 10;
  ASSERT_TRUE(savePng(4400 - 5, 1000, "wide.png"));
  pictures["wide.png"] = 100;
  std::vector<std::string> names;
  for (const auto& [name, strips] : pictures) names.push_back(name);

  std::vector<std::string> alone = {"-q", "-j", "1", "-o", "expected"};
  alone.insert(alone.end(), names.begin(), names.end());
  fs::create_directory(dir.path() / "expected");
  struct rlimit own {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max < 1024) GTEST_SKIP() << "the hard open-file limit is below the highest limit tried";
  const TracedRun plenty = RunTraced(alone, dir.path(), own.rlim_max);
  ASSERT_EQ(plenty.exitCode, 0);
  for (const std::string& name : names) {
    ASSERT_GE(plenty.bytes.count(name) ? plenty.bytes.at(name) : 0, fs::file_size(dir / name)) << name;
  }

  struct Case {
    rlim_t files;
    int jobs;
  } cases[] = {{64, 1}, {64, 2}, {64, 15}, {256, 1}, {256, 2}, {256, 15}, {1024, 1}, {1024, 2}, {1024, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE("hard limit " + std::to_string(c.files) + ", -j " + std::to_string(c.jobs));
    fs::remove_all(dir.path() / "cut");
    fs::create_directory(dir.path() / "cut");
    std::vector<std::string> arguments = {"-q", "-j", std::to_string(c.jobs), "-o", "cut"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    TracedRun run = RunTraced(arguments, dir.path(), c.files);
    ASSERT_EQ(run.exitCode, 0);
    for (const auto& [name, strips] : pictures) {
      // Bands mapped in other sizes overlap by other parts of a page, but a
      // second pass would read the picture twice.
      EXPECT_LT(run.bytes[name], plenty.bytes.at(name) + fs::file_size(dir / name) / 2)
          << name << " gave " << run.bytes[name] << " bytes in " << run.calls[name] << " calls";
      if (strips == 10) {
        EXPECT_EQ(run.calls[name], plenty.calls.at(name)) << name << "'s reads";
      }
      const std::vector<std::string> expected = StripsOf((dir.path() / "expected" / name).string());
      EXPECT_EQ(expected.size(), strips) << name;
      EXPECT_TRUE(StripsOf((dir.path() / "cut" / name).string()) == expected) << name << "'s strips";
    }
  }
}

}  // namespace
