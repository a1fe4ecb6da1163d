// Scoped hold of an SDL mutex (SDL mutexes are recursive).
#pragma once

#include <SDL_mutex.h>

class MutexLock {
  public:
    explicit MutexLock(SDL_mutex* mutex) : mutex_(mutex) { SDL_LockMutex(mutex_); }
    ~MutexLock() { SDL_UnlockMutex(mutex_); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    SDL_mutex* mutex_;
};
