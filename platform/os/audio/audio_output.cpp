// The SDL2 audio device. SDL pulls through a callback that runs under the device's
// lock; submitters only touch our queue, and the callback reports finished blocks
// after letting go of the queue.
#include <SDL2/SDL.h>

#include <atomic>
#include <mutex>

#include "platform/os/audio/audio.h"
#include "platform/os/audio/audio_queue.h"
#include "platform/os/settings/pc_settings.h"
#include "platform/os/plat.h"
#include "platform/os/sdl_start.h"

namespace nx::plat {

namespace {

std::atomic<void (*)(void*)> g_done{nullptr};
// SDL's thread pulls until the process ends, past static destruction.
AudioQueue& g_queue = *new AudioQueue;
std::atomic<bool> g_open{false};
std::mutex& g_open_lock = *new std::mutex;
SDL_AudioDeviceID g_device = 0;

void pull(void*, Uint8* stream, int len) {
  PcMenuState s = g_pc_settings.get();
  float gain = master_volume_gain(s.volume, s.muted);
  void* finished[AudioQueue::kCapacity];
  std::size_t n = g_queue.pull(reinterpret_cast<std::int16_t*>(stream), std::size_t(len) / 2, gain, finished);
  auto done = g_done.load();
  for (std::size_t i = 0; i < n; ++i)
    if (done) done(finished[i]);
}

}  // namespace

bool audio_open(void (*done)(void*), int channels) {
  g_done.store(done);
  static const bool off = env("NX_HEADLESS").has_value() || env("NX_MUTE").has_value();
  if (off) return false;
  if (!sdl_start(SDL_INIT_AUDIO)) return false;
  std::lock_guard<std::mutex> lock(g_open_lock);
  SDL_AudioSpec want{};
  want.freq = 48000;
  want.format = AUDIO_S16SYS;
  want.channels = Uint8(channels == 6 ? 6 : 2);
  want.samples = 240;  // one 5 ms block per pull
  want.callback = pull;
  SDL_AudioSpec have{};
  SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (dev == 0) return false;
  if (g_device) SDL_CloseAudioDevice(g_device);
  g_device = dev;
  g_open.store(true);
  SDL_PauseAudioDevice(dev, 0);
  return true;
}

bool audio_submit(const void* data, std::uint64_t bytes, void* context) {
  if (!g_open.load()) return false;
  return g_queue.push(data, bytes, context);
}

std::uint32_t audio_queued() { return g_queue.queued(); }

void audio_pause(bool) {}

}  // namespace nx::plat
