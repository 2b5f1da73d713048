#include "tests/e2e/support/dll_fixture.h"

#include "host/simulator.h"

namespace kz_test {

void DllTest::SetUp() {
  sim::reset();
  ASSERT_TRUE(root_.ok());
  sim::set_root(root_.path());
  loader_ = std::make_unique<sim::DllRunner>(dll_path());
  ASSERT_TRUE(loader_->loaded()) << loader_->error();
}

void DllTest::TearDown() {
  while (started_ > 0) stop();
  while (second_started_ > 0) stop_second();
  // The loader is about to be unmapped: nothing of it may still wait to run.
  // Holding the queue first keeps a routine found queued from starting in
  // the loader's code while it goes away. A routine that has signalled the
  // stop may still be returning through that code; it is let finish.
  if (!work_items_held_) {
    sim::hold_work_items(true);  // released by sim::reset()
    const std::size_t queued = sim::queued_work_items();
    if (queued != 0)
      ADD_FAILURE() << queued << " work item(s) still queued after the last stop";
    else
      sim::drain_work_items();
  }
  auto problems = sim::DllRunner::problems();
  if (problems.size() != expected_leaks_)
    for (const auto& line : problems) ADD_FAILURE() << line;
  RecordProperty("kernel_stack_high_water", static_cast<int>(stack_high_water()));
  RecordProperty("work_item_stack_high_water", static_cast<int>(sim::work_item_stack_high_water()));
  loader_.reset();
  second_.reset();
  sim::reset();
}

sim::DllRunner& DllTest::second_loader() {
  if (!second_) second_ = std::make_unique<sim::DllRunner>(dll_path());
  return *second_;
}

std::uint32_t DllTest::start(std::uint32_t flags) {
  const std::uint32_t r = loader_->start(flags);
  started_ += r == 0;
  return r;
}

std::uint32_t DllTest::stop() {
  const std::uint32_t r = loader_->stop();
  started_ -= started_ > 0;
  return r;
}

std::uint32_t DllTest::start_second(std::uint32_t flags) {
  const std::uint32_t r = second_loader().start(flags);
  second_started_ += r == 0;
  return r;
}

std::uint32_t DllTest::stop_second() {
  const std::uint32_t r = second_loader().stop();
  second_started_ -= second_started_ > 0;
  return r;
}

void DllTest::write_file(const std::string& relative, const std::string& bytes) {
  root_.write(relative, bytes);
}

void DllTest::copy_file(const std::string& source, const std::string& relative) {
  ASSERT_TRUE(root_.copy(source, relative)) << source;
}

std::size_t DllTest::stack_high_water() const {
  std::size_t a = loader_ ? loader_->stack_high_water() : 0;
  std::size_t b = second_ ? second_->stack_high_water() : 0;
  return a > b ? a : b;
}

std::u16string wide(const std::string& utf8) { return sim::widen(utf8); }

std::uint32_t word(const void* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

}  // namespace kz_test
