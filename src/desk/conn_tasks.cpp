#include "talmora/desk/conn_tasks.h"

namespace talmora::desk {

ConnTasks::~ConnTasks() {
  shutdownAll();
  waitIdle();
}

}  // namespace talmora::desk
