// The host link's check register step (frame/link.h crc16_step) by its definition: the
// reflected CRC-16/ARC (polynomial 0xA001) one bit at a time on the unexchanged register,
// the register keeping the CRC with its bytes exchanged. The reference the frame's
// table-driven step is tested and measured against.
#pragma once

#include <cstdint>

namespace qel_test {

inline uint16_t crc16_bitwise_step(uint16_t reg, uint8_t byte) {
    uint16_t crc = static_cast<uint16_t>((reg >> 8) | (reg << 8));
    crc ^= byte;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    return static_cast<uint16_t>((crc >> 8) | (crc << 8));
}

}  // namespace qel_test
