// Decoding per frame, side by side on the same files: the engine's decoders
// over the frame store, ffmpeg's FLIC decoder through libavcodec (when the
// benchmarks were built with it), and a memcpy of the frame's picture bytes
// as the physical limit.
//
// Files: one generated file per chunk kind (every frame but the first holds
// only that kind; see benchflics.h), the bundled animations and the real
// samples the engine loads.  Every benchmark iteration is one frame, taken
// in turn from the file's frames (the first frame of a per-kind file is left
// out), so "Time" is ns per frame.
//
//   decode_vs_ffmpeg [--benchmark_filter=...]   (Z_SAMPLES, Z_BUILD: where to
//   find the samples and the build's share/ directory; Z_BENCH_FILES: more
//   files, separated by colons)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bench/benchflics.h"
#include "engine/Brenmoor.h"
#include "platform/rtl/system.h"
#include "platform/vpc/vpc.h"

#ifdef Z_HAVE_AVCODEC
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}
#endif

namespace {

using namespace Brenmoor;

struct File {
  std::string label, path;
  bool skipFirst = false;  // per-kind files: the first frame is another kind
};

bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// ---------------------------------------------------------------- engine
struct Loaded {
  bool ok = false;
  std::vector<FramesList> frames;
  Target to;  // pages of the benchmark's own
  ~Loaded() {
    if (to.page1) rtl::FreeMem(to.page1, TwkUnit::kPageSize);
    if (to.page2) rtl::FreeMem(to.page2, TwkUnit::kPageSize);
  }
};

uint8_t* NewPage() {
  uint8_t* p = static_cast<uint8_t*>(rtl::GetMem(TwkUnit::kPageSize));
  std::memset(p, 0, TwkUnit::kPageSize);
  return p;
}

void Load(const std::string& path, Loaded& l) {
  uint8_t name[256];
  name[0] = uint8_t(path.size());
  std::memcpy(name + 1, path.data(), path.size());
  if (InitFlic(name) != 0 || ReadFrames(1, 0) != 0) return;
  if (head.height != 200 && head.height != 400) return;
  for (FramesList f = StartFrame; f; f = f->Next) l.frames.push_back(f);
  l.to.lines = head.height;
  l.to.page1 = NewPage();
  if (l.to.lines == 400) l.to.page2 = NewPage();
  l.ok = !l.frames.empty();
}

void Engine(benchmark::State& state, const File& file) {
  Loaded l;
  Load(file.path, l);
  if (!l.ok) {
    DoneFlic();
    state.SkipWithError("the engine does not load this file");
    return;
  }
  const size_t first = (file.skipFirst && l.frames.size() > 1) ? 1 : 0;
  size_t i = first;
  uint64_t bytes = 0;
  for (auto _ : state) {
    // The frame decoder of playback, without its waits.
    PlayFrame(l.frames[i], l.to, false);
    bytes += l.frames[i]->FrameSize;
    if (++i == l.frames.size()) i = first;
  }
  benchmark::DoNotOptimize(l.to.page1[1000]);
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.counters["frame_bytes"] = benchmark::Counter(double(bytes) / double(state.iterations()));
  DoneFlic();
}

// ---------------------------------------------------------------- memcpy
void Memcpy(benchmark::State& state, uint32_t lines) {
  const size_t n = size_t(320) * lines;
  std::vector<uint8_t> src(n, 7), dst(n);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// ---------------------------------------------------------------- ffmpeg
#ifdef Z_HAVE_AVCODEC
struct Demuxed {
  bool ok = false;
  AVCodecParameters* par = nullptr;
  std::vector<AVPacket*> packets;
  ~Demuxed() {
    for (AVPacket* p : packets) av_packet_free(&p);
    avcodec_parameters_free(&par);
  }
};

// Every packet of the file, read before timing starts.
std::unique_ptr<Demuxed> Demux(const std::string& path, size_t limit) {
  auto d = std::make_unique<Demuxed>();
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return d;
  if (avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->nb_streams > 0) {
    d->par = avcodec_parameters_alloc();
    avcodec_parameters_copy(d->par, fmt->streams[0]->codecpar);
    AVPacket* p = av_packet_alloc();
    while (d->packets.size() < limit && av_read_frame(fmt, p) >= 0) {
      if (p->stream_index == 0) {
        d->packets.push_back(av_packet_clone(p));
      }
      av_packet_unref(p);
    }
    av_packet_free(&p);
    d->ok = !d->packets.empty();
  }
  avformat_close_input(&fmt);
  return d;
}

void Ffmpeg(benchmark::State& state, const File& file) {
  // As many frames as the engine plays: samples carry a ring frame more.
  Loaded l;
  Load(file.path, l);
  const size_t count = l.ok ? l.frames.size() : 0;
  DoneFlic();
  std::unique_ptr<Demuxed> d = Demux(file.path, count ? count : 100000);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_FLIC);
  if (!d->ok || !codec) {
    state.SkipWithError("ffmpeg cannot read this file");
    return;
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, d->par);
  ctx->thread_count = 1;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    state.SkipWithError("ffmpeg's decoder does not open");
    return;
  }
  AVFrame* out = av_frame_alloc();
  const size_t first = (file.skipFirst && d->packets.size() > 1) ? 1 : 0;
  // The first picture comes from the first packet, as in playback.
  if (avcodec_send_packet(ctx, d->packets[0]) >= 0 && avcodec_receive_frame(ctx, out) >= 0)
    av_frame_unref(out);
  size_t i = first;
  int64_t failed = 0;
  for (auto _ : state) {
    if (avcodec_send_packet(ctx, d->packets[i]) < 0) ++failed;
    if (avcodec_receive_frame(ctx, out) >= 0) {
      benchmark::DoNotOptimize(out->data[0][1000]);
      av_frame_unref(out);
    }
    if (++i == d->packets.size()) i = first;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  if (failed) state.counters["refused"] = double(failed);
  av_frame_free(&out);
  avcodec_free_context(&ctx);
}
#endif

std::vector<File> Files() {
  std::vector<File> files;
  const std::string dir = zbench::TempDir() + "/zbench-decode";
  mkdir(dir.c_str(), 0777);
  using zbench::Kind;
  for (Kind k : {Kind::Brun, Kind::LC, Kind::Delta, Kind::Color256, Kind::Color64, Kind::Copy}) {
    for (int lines : {200, 400}) {
      // A 400-line COPY frame is past the 65520-byte frame limit.
      if (lines == 400 && (k == Kind::Color256 || k == Kind::Color64 || k == Kind::Copy)) continue;
      const std::string name = std::string(zbench::KindName(k)) + "-" + std::to_string(lines);
      const std::string path = dir + "/" + name + (k == Kind::LC || k == Kind::Color64 ? ".fli" : ".flc");
      if (!zbench::MakeKindFlic(k, 64, lines).Write(path)) continue;
      files.push_back({name, path, true});
    }
  }
  const char* b = std::getenv("Z_BUILD");
  const std::string share = std::string(b ? b : ".") + "/share/";
  for (const char* n : {"crusher.flc", "bounce.fli", "tower400.flc"})
    if (Exists(share + n)) files.push_back({n, share + n, false});
  const char* s = std::getenv("Z_SAMPLES");
  const std::string samples = s ? s : "/work/shared/samples";
  for (const char* n : {"test2.fli", "fli-engines.fli", "APACHE.FLI", "a.fli"})
    if (Exists(samples + "/" + n)) files.push_back({n, samples + "/" + n, false});
  // More files from the command's environment, separated by colons.
  if (const char* extra = std::getenv("Z_BENCH_FILES")) {
    std::string list = extra;
    for (size_t at = 0; at <= list.size();) {
      size_t end = list.find(':', at);
      if (end == std::string::npos) end = list.size();
      const std::string p = list.substr(at, end - at);
      if (!p.empty() && Exists(p)) files.push_back({p.substr(p.rfind('/') + 1), p, false});
      at = end + 1;
    }
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("VPC_DISPLAY", "none", 0);
  vpc::SetDisplay(vpc::Display::None);
  vpc::SetClockMode(vpc::ClockMode::Simulated);
#ifdef Z_HAVE_AVCODEC
  av_log_set_level(AV_LOG_QUIET);
#endif
  static std::vector<File> files = Files();
  for (const File& f : files) {
    benchmark::RegisterBenchmark(("engine/" + f.label).c_str(), [&f](benchmark::State& s) { Engine(s, f); });
#ifdef Z_HAVE_AVCODEC
    benchmark::RegisterBenchmark(("ffmpeg/" + f.label).c_str(), [&f](benchmark::State& s) { Ffmpeg(s, f); });
#endif
  }
  benchmark::RegisterBenchmark("memcpy/picture-200", [](benchmark::State& s) { Memcpy(s, 200); });
  benchmark::RegisterBenchmark("memcpy/picture-400", [](benchmark::State& s) { Memcpy(s, 400); });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
