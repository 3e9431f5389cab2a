// Oru Print: the picture as printed matter, in reshuffling blocks.
#pragma once

#include "fx/FXBase.h"

class Print : public FXBase {
public:
    Print();
    ~Print() override;
};
