#pragma once
// Counted references to objects in host memory.
//
// A SharedRef holds one count on a control block; the object dies, and the
// block is freed, when the last count is released. Counts change only by
// locked fetch-and-add, so references to one object may be copied and released
// on several threads; the object itself is not synchronised.
//
// Two kinds of block:
//  - InlineSharedBlock<T>: block and object in one allocation (make_shared);
//  - OwningSharedBlock<T>: takes over an object allocated on its own
//    (share_owned), deleting it through its (virtual) destructor.

#include <type_traits>

#include "bridge/host_memory.h"
#include "bridge/types.h"

namespace kz {

class SharedControlBlock {
 public:
  SharedControlBlock() = default;
  SharedControlBlock(const SharedControlBlock&) = delete;
  SharedControlBlock& operator=(const SharedControlBlock&) = delete;

  // Destroys the shared object; the block's memory stays.
  virtual void destroy_object() = 0;
  // Returns the block's memory to the host.
  virtual void free_block() = 0;
  virtual ~SharedControlBlock() = default;

  void add_count() { __atomic_fetch_add(&use_count_, 1, __ATOMIC_RELAXED); }
  // True when this call released the last count.
  [[nodiscard]] bool drop_count() {
    return __atomic_sub_fetch(&use_count_, 1, __ATOMIC_ACQ_REL) == 0;
  }
  i32 use_count() const { return __atomic_load_n(&use_count_, __ATOMIC_ACQUIRE); }

 protected:
  // Set to 1 by a plain store before the block is published.
  i32 use_count_ = 1;
};

template <class T>
class InlineSharedBlock final : public SharedControlBlock {
 public:
  // Constructs the object in place; the block starts with one count.
  template <class... Args>
  T* construct(Args&&... args) {
    T* object = ::new (static_cast<void*>(storage_)) T(static_cast<Args&&>(args)...);
    constructed_ = 1;
    return object;
  }
  void destroy_object() override {
    if (constructed_) {
      object()->~T();
      constructed_ = 0;
    }
  }
  void free_block() override {
    void* memory = this;
    this->~InlineSharedBlock();
    host_free(memory);
  }

 private:
  T* object() { return reinterpret_cast<T*>(storage_); }
  i32 constructed_ = 0;
  alignas(T) unsigned char storage_[sizeof(T)];
};

template <class T>
class OwningSharedBlock final : public SharedControlBlock {
 public:
  explicit OwningSharedBlock(T* object) : object_(object) {}
  void destroy_object() override {
    host_delete(object_);
    object_ = nullptr;
  }
  void free_block() override {
    void* memory = this;
    this->~OwningSharedBlock();
    host_free(memory);
  }

 private:
  T* object_;
};

template <class T>
class SharedRef {
 public:
  SharedRef() = default;
  SharedRef(const SharedRef& other) : object_(other.object_), block_(other.block_) {
    if (block_) block_->add_count();
  }
  SharedRef(SharedRef&& other) : object_(other.object_), block_(other.block_) {
    other.object_ = nullptr;
    other.block_ = nullptr;
  }
  // A reference to a derived object converts to one to its base.
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  SharedRef(const SharedRef<U>& other) : object_(other.object_), block_(other.block_) {
    if (block_) block_->add_count();
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  SharedRef(SharedRef<U>&& other) : object_(other.object_), block_(other.block_) {
    other.object_ = nullptr;
    other.block_ = nullptr;
  }
  ~SharedRef() { release(); }

  // Takes over a count the caller already holds on `block`.
  static SharedRef adopt(T* object, SharedControlBlock* block) {
    SharedRef ref;
    ref.object_ = object;
    ref.block_ = block;
    return ref;
  }

  SharedRef& operator=(const SharedRef& other) {
    assign(other);
    return *this;
  }
  SharedRef& operator=(SharedRef&& other) {
    if (this != &other) {
      T* object = other.object_;
      SharedControlBlock* block = other.block_;
      other.object_ = nullptr;
      other.block_ = nullptr;
      release();
      object_ = object;
      block_ = block;
    }
    return *this;
  }

  // The new count is taken, and the fields read, before the old count goes:
  // `other` may live inside the object this reference keeps alive.
  void assign(const SharedRef& other) {
    if (this == &other) return;
    T* object = other.object_;
    SharedControlBlock* block = other.block_;
    if (block) block->add_count();
    release();
    object_ = object;
    block_ = block;
  }

  void release() {
    SharedControlBlock* block = block_;
    object_ = nullptr;
    block_ = nullptr;
    if (block && block->drop_count()) {
      block->destroy_object();
      block->free_block();
    }
  }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  [[nodiscard]] bool empty() const { return object_ == nullptr; }
  SharedControlBlock* block() const { return block_; }
  // Counts on the block (0 for an empty reference). A snapshot only.
  i32 use_count() const { return block_ ? block_->use_count() : 0; }

 private:
  template <class U>
  friend class SharedRef;

  T* object_ = nullptr;
  SharedControlBlock* block_ = nullptr;
};

// One allocation holding count and object; an empty reference when the host
// refuses the memory.
template <class T, class... Args>
[[nodiscard]] SharedRef<T> make_shared(Args&&... args) {
  void* memory = host_alloc(sizeof(InlineSharedBlock<T>));
  if (!memory) return SharedRef<T>();
  auto* block = ::new (memory) InlineSharedBlock<T>();
  T* object = block->construct(static_cast<Args&&>(args)...);
  return SharedRef<T>::adopt(object, block);
}

// Hands an object made with host_new over to shared ownership. When the block
// cannot be allocated the object is deleted and the reference is empty, so the
// caller never keeps a half-owned object.
template <class T>
[[nodiscard]] SharedRef<T> share_owned(T* object) {
  if (!object) return SharedRef<T>();
  void* memory = host_alloc(sizeof(OwningSharedBlock<T>));
  if (!memory) {
    host_delete(object);
    return SharedRef<T>();
  }
  auto* block = ::new (memory) OwningSharedBlock<T>(object);
  return SharedRef<T>::adopt(object, block);
}

}  // namespace kz
