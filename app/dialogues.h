// The split and join dialogues: the questions at their fixed places below the menu, the
// piece-size check, and the hand-over to the engines.
#pragma once

namespace brondex {

void split_dialogue();
void join_dialogue();

}  // namespace brondex
