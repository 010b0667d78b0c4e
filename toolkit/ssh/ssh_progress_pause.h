#pragma once
// Protocol bytes are no transfer progress: the monitor stops counting
// while a ProgressPause lives.
#include "toolkit/io/progress_monitor.h"

class ProgressPause {
 public:
  explicit ProgressPause(ProgressMonitor* monitor) : m_monitor(monitor) {
    if (m_monitor) {
      m_was = m_monitor->paused;
      m_monitor->paused = true;
    }
  }
  ProgressPause(const ProgressPause&) = delete;
  ProgressPause& operator=(const ProgressPause&) = delete;
  ~ProgressPause() {
    if (m_monitor) m_monitor->paused = m_was;
  }

 private:
  ProgressMonitor* m_monitor;
  bool m_was = false;
};
