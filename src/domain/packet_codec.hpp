#pragma once

// The whole packet codec in one include: format, byte order, encoders, decoder, status word.
#include "domain/decoded_packet.hpp"
#include "domain/packet_decoder.hpp"
#include "domain/packet_encoder.hpp"
#include "domain/packet_format.hpp"
#include "domain/raw_packet.hpp"
#include "domain/status_word.hpp"
#include "platform/byte_order.hpp"
