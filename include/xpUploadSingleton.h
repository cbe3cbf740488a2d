// xpUploadSingleton<T>: one lazily created, never destroyed, process-wide instance of T.
// sharedInstance() is safe to call from any thread; racing first calls get the same object.
#pragma once

#include <atomic>
#include <mutex>

template <typename T>
class xpUploadSingleton {
 public:
  static T* sharedInstance();

  xpUploadSingleton& operator=(const xpUploadSingleton&) { return *this; }

 protected:
  xpUploadSingleton() = default;
  xpUploadSingleton(const xpUploadSingleton&) {}
  virtual ~xpUploadSingleton() = default;

 private:
  static std::atomic<T*> m_instance;
  static std::mutex m_mutex;
};

// Defined outside the class so that it is not inline: an exported instantiation (the facade's,
// in the DLL) then exports it, where mingw-w64's GCC would leave an inline member out of the
// DLL's export table and the host's link would miss it.
template <typename T>
T* xpUploadSingleton<T>::sharedInstance() {
  T* instance = m_instance.load(std::memory_order_acquire);
  if (instance != nullptr) return instance;
  std::lock_guard<std::mutex> lock(m_mutex);
  instance = m_instance.load(std::memory_order_relaxed);
  if (instance == nullptr) {
    instance = new T();  // never deleted: it outlives every host call and library thread
    m_instance.store(instance, std::memory_order_release);
  }
  return instance;
}

template <typename T>
std::atomic<T*> xpUploadSingleton<T>::m_instance{nullptr};
template <typename T>
std::mutex xpUploadSingleton<T>::m_mutex;
