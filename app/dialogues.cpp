#include "app/dialogues.h"

#include <cstdlib>

namespace brondex {

void split_dialogue() {
  std::abort();
}
void join_dialogue() {
  std::abort();
}

}  // namespace brondex
