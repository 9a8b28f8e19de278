// tests/support/end_at_once.cpp: a test program whose threads never stop ends at once
// after its results.
#pragma once

namespace nx::test {

// Defined by a program that must finish work before it ends at once (the pipelines
// tests save their pipeline files; the device tests give back their large buffers before
// the leak check); called once, before the process ends.
void before_end_at_once() __attribute__((weak));

}  // namespace nx::test
