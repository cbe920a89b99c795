// The suite stand-in's part of the schedule-load handshakes: it answers as
// the ingest process (slot 1, flag 0x20001) and the product process (slot
// 3, flag 0x20007) would.
#pragma once

// Stays attached until SIGTERM or SIGINT. On a slot's flag, while the
// slot's command word is 0, sets its state word to 1 (let go of the
// schedule); once the command is back, to 2 (running). With never, it takes
// the flags and answers nothing. Prints "nalo_suite: answering" when ready.
int answer_loads(bool never);
