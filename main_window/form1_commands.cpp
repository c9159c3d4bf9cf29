// File > Save TLM, the snapshot button and Info. Owned by the output room.
#include "form1.h"

namespace tavik {

void Form1::MnuSaveTLM_Click() {}
void Form1::Command1_Click() {}
void Form1::MnuInfo_Click() {}

} // namespace tavik
