// The audio output stream ("AudioOut") and the device queries. Buffers the guest
// appends are played by the "player" thread on the host output, or released on a
// timer as if played at 192,000 bytes per second when there is none.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/os/audio/audio.h"
#include "platform/os/plat.h"
#include "runtime/hle.h"
#include "runtime/kernel.h"
#include "runtime/loader.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "services/hle_audio.h"
#include "services/hle_audio_device.h"

namespace nx {

namespace {

struct Out {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<u64> queued;
  std::deque<u64> released;
  std::shared_ptr<EventState> event = std::make_shared<EventState>();
  bool started = false;
};

Out& out() {
  static Out* o = new Out;  // the player runs to the process's end
  return *o;
}

constexpr const char* kAttachSystemEvent =
    "_ZN2nn2os17AttachSystemEventEPNS0_15SystemEventTypeEjbjbNS0_14EventClearModeE";
constexpr char kDeviceName[] = "AudioTvOutput";

// Mutex held.
void release_locked(Out& o, u64 buffer) {
  o.released.push_back(buffer);
  o.event->signaled.store(true);
  notify_all();
  o.cv.notify_all();
}

void attach_event(CPU& cpu, u64 event, std::shared_ptr<EventState> state) {
  u32 a = handle_add(std::make_shared<KEvent>(state));
  u32 b = handle_add(std::make_shared<KEvent>(state));
  static const u64 attach = find_symbol(kAttachSystemEvent);
  if (!attach) {
    nx::log("audio: nn::os::AttachSystemEvent not found");
    return;
  }
  u64 saved[8];
  std::memcpy(saved, cpu.x, sizeof(saved));
  cpu.x[0] = event;
  cpu.x[1] = a;
  cpu.x[2] = 1;
  cpu.x[3] = b;
  cpu.x[4] = 1;
  cpu.x[5] = 1;
  call(cpu, attach);
  std::memcpy(cpu.x, saved, sizeof(saved));
}

// A 6-channel device plays the stereo stream in its first two channels.
std::vector<s16> widen(const s16* stereo, u64 frames) {
  std::vector<s16> v(frames * 6, 0);
  for (u64 f = 0; f < frames; ++f) {
    v[f * 6] = stereo[f * 2];
    v[f * 6 + 1] = stereo[f * 2 + 1];
  }
  return v;
}

void player(void*) {
  nx::plat::set_thread_name("player");
  const bool device = audio::device_open();
  nx::log("audio: %s", device ? "device output (48 kHz stereo s16)" : "no audio device, timer pacing");
  Out& o = out();
  u64 last = nx::plat::monotonic_ns();
  for (;;) {
    std::unique_lock<std::mutex> lock(o.mutex);
    auto busy = [&] { return device && nx::plat::audio_queued() >= 4; };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(5'000'000);
    o.cv.wait_until(lock, deadline, [&] { return o.started && !o.queued.empty() && !busy(); });
    if (o.queued.empty() || !o.started || busy()) continue;
    u64 buffer = o.queued.front();
    o.queued.pop_front();
    // The buffer stays mapped from its check until its samples are copied out.
    std::optional<nx::MemoryUse> use;
    use.emplace();
    u64 samples = 0, capacity = 0, bytes = 0;
    bool readable = guest_readable(buffer, 24);
    if (readable) {
      std::memcpy(&samples, reinterpret_cast<const void*>(buffer), 8);
      std::memcpy(&capacity, reinterpret_cast<const void*>(buffer + 8), 8);
      std::memcpy(&bytes, reinterpret_cast<const void*>(buffer + 16), 8);
    }
    if (!readable || bytes > capacity || !guest_readable(samples, bytes)) {
      // Never read past the guest's buffer: it goes back unplayed.
      static bool logged = false;
      if (!logged) {
        logged = true;
        nx::log("audio: AudioOut buffer %llx (%llu of %llu bytes at %llx) is not readable: released unplayed",
                (unsigned long long)buffer, (unsigned long long)bytes, (unsigned long long)capacity,
                (unsigned long long)samples);
      }
      release_locked(o, buffer);
      continue;
    }
    lock.unlock();
    if (device) {
      bool ok;
      if (audio::device_channels() == 6) {
        std::vector<s16> wide = widen(reinterpret_cast<const s16*>(samples), bytes / 4);
        ok = nx::plat::audio_submit(wide.data(), wide.size() * 2, reinterpret_cast<void*>(buffer));
      } else {
        ok = nx::plat::audio_submit(reinterpret_cast<const void*>(samples), bytes, reinterpret_cast<void*>(buffer));
      }
      use.reset();
      if (ok) continue;
    }
    use.reset();
    u64 now = nx::plat::monotonic_ns();
    u64 end = std::max(now - 50'000'000, last) + (bytes * 1'000'000 / 192'000) * 1'000;
    s64 wait = s64(end - nx::plat::monotonic_ns());
    if (wait > 0) nx::plat::sleep_ns(wait);
    lock.lock();
    release_locked(o, buffer);
    last = end;
  }
}

// ---- Replaced SDK functions ----

void initialize_out_parameter(CPU& cpu) {
  if (guest_writable(cpu.x[0], 8)) std::memset(reinterpret_cast<void*>(cpu.x[0]), 0, 8);
  cpu.x[0] = 0;
}

void open_default_out(CPU& cpu) {
  u64 audio_out = cpu.x[0], event = cpu.x[1];
  attach_event(cpu, event, out().event);
  if (guest_writable(audio_out, 8)) {
    u64 v = 0xA0D10;
    std::memcpy(reinterpret_cast<void*>(audio_out), &v, 8);
  }
  static const bool started = [] {
    nx::plat::ThreadHandle t = nx::plat::start_thread(player, nullptr, 0);
    if (t) nx::plat::close_thread(t);
    return t != nullptr;
  }();
  (void)started;
  cpu.x[0] = 0;
}

void start_out(CPU& cpu) {
  Out& o = out();
  {
    std::lock_guard<std::mutex> lock(o.mutex);
    o.started = true;
  }
  o.cv.notify_all();
  cpu.x[0] = 0;
}

void stop_out(CPU& cpu) {
  Out& o = out();
  std::lock_guard<std::mutex> lock(o.mutex);
  o.started = false;
  cpu.x[0] = 0;
}

void set_buffer_info(CPU& cpu) {
  if (guest_writable(cpu.x[0], 24)) {
    u64 v[3] = {cpu.x[1], cpu.x[2], cpu.x[3]};
    std::memcpy(reinterpret_cast<void*>(cpu.x[0]), v, sizeof(v));
  }
  cpu.x[0] = 0;
}

void buffer_data_pointer(CPU& cpu) {
  u64 v = 0;
  if (guest_readable(cpu.x[0], 8)) std::memcpy(&v, reinterpret_cast<const void*>(cpu.x[0]), 8);
  cpu.x[0] = v;
}

void append_buffer(CPU& cpu) {
  Out& o = out();
  {
    std::lock_guard<std::mutex> lock(o.mutex);
    o.queued.push_back(cpu.x[1]);
  }
  o.cv.notify_all();
  cpu.x[0] = 1;
}

void released_buffer(CPU& cpu) {
  Out& o = out();
  std::lock_guard<std::mutex> lock(o.mutex);
  if (o.released.empty()) {
    cpu.x[0] = 0;
    return;
  }
  cpu.x[0] = o.released.front();
  o.released.pop_front();
  if (o.released.empty()) o.event->signaled.store(false);
}

void acquire_device_notification(CPU& cpu) {
  attach_event(cpu, cpu.x[0], std::make_shared<EventState>());
  cpu.x[0] = 0;
}

void write_device_name(u64 name) {
  if (!guest_writable(name, 256)) return;
  std::memset(reinterpret_cast<void*>(name), 0, 256);
  std::memcpy(reinterpret_cast<void*>(name), kDeviceName, sizeof(kDeviceName));
}

void list_output_device_name(CPU& cpu) {
  if (s32(cpu.x[1]) <= 0) {
    cpu.x[0] = 0;
    return;
  }
  write_device_name(cpu.x[0]);
  cpu.x[0] = 1;
}

void active_output_device_name(CPU& cpu) {
  write_device_name(cpu.x[0]);
  cpu.x[0] = 0;
}

void answer_zero(CPU& cpu) { cpu.x[0] = 0; }

void active_channel_count(CPU& cpu) { cpu.x[0] = audio_mode() == 2 ? 6 : 2; }

void open_audio_in(CPU& cpu) { cpu.x[0] = 0x299; }

HleRegistrar r1("_ZN2nn5audio27InitializeAudioOutParameterEPNS0_17AudioOutParameterE", hle_fn<initialize_out_parameter>);
HleRegistrar r2("_ZN2nn5audio19OpenDefaultAudioOutEPNS0_8AudioOutEPNS_2os11SystemEventERKNS0_17AudioOutParameterE",
                hle_fn<open_default_out>);
HleRegistrar r3("_ZN2nn5audio13StartAudioOutEPNS0_8AudioOutE", hle_fn<start_out>);
HleRegistrar r4("_ZN2nn5audio12StopAudioOutEPNS0_8AudioOutE", hle_fn<stop_out>);
HleRegistrar r5("_ZN2nn5audio13CloseAudioOutEPNS0_8AudioOutE", hle_fn<answer_zero>);
HleRegistrar r6("_ZN2nn5audio21SetAudioOutBufferInfoEPNS0_14AudioOutBufferEPvmm", hle_fn<set_buffer_info>);
HleRegistrar r7("_ZN2nn5audio28GetAudioOutBufferDataPointerEPKNS0_14AudioOutBufferE", hle_fn<buffer_data_pointer>);
HleRegistrar r8("_ZN2nn5audio20AppendAudioOutBufferEPNS0_8AudioOutEPNS0_14AudioOutBufferE", hle_fn<append_buffer>);
HleRegistrar r9("_ZN2nn5audio25GetReleasedAudioOutBufferEPNS0_8AudioOutE", hle_fn<released_buffer>);
HleRegistrar r10("_ZN2nn5audio39AcquireAudioDeviceNotificationForOutputEPNS_2os11SystemEventE",
                 hle_fn<acquire_device_notification>);
HleRegistrar r11("_ZN2nn5audio25ListAudioOutputDeviceNameEPNS0_15AudioDeviceNameEi", hle_fn<list_output_device_name>);
HleRegistrar r12("_ZN2nn5audio30GetActiveAudioOutputDeviceNameEPNS0_15AudioDeviceNameE", hle_fn<active_output_device_name>);
HleRegistrar r13("_ZN2nn5audio26SetAudioDeviceOutputVolumeEPKNS0_15AudioDeviceNameEf", hle_fn<answer_zero>);
HleRegistrar r14("_ZN2nn5audio41GetActiveAudioDeviceChannelCountForOutputEv", hle_fn<active_channel_count>);
HleRegistrar r15("_ZN2nn5audio12ListAudioInsEPNS0_11AudioInInfoEi", hle_fn<answer_zero>);
HleRegistrar r16("_ZN2nn5audio11OpenAudioInEPNS0_7AudioInEPKcRKNS0_16AudioInParameterE", hle_fn<open_audio_in>);
HleRegistrar r17("_ZN2nn5audio26InitializeAudioInParameterEPNS0_16AudioInParameterE", hle_fn<answer_zero>);

}  // namespace

namespace audio {

void out_release(u64 buffer) {
  Out& o = out();
  std::lock_guard<std::mutex> lock(o.mutex);
  release_locked(o, buffer);
}

}  // namespace audio

}  // namespace nx
