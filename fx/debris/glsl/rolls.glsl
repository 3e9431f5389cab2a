// The debris's random numbers. Each (slot, stream, step) is its own key of
// 7 + 6 + 19 bits, mixed by an integer hash: a roll keeps its full precision
// however long the show has run, and every driver gives the same bits. A
// float hash of a growing seed loses its fraction within minutes.
const uint kRollSpawn = 0u, kRollTurbX = 1u, kRollTurbY = 2u, kRollDrip = 3u;
const uint kRollPiece = 4u;       // 4..7: a new piece's four numbers
const uint kRollCandidate = 8u;   // 8 + 2k and 9 + 2k: candidate k's x and y
const uint kRollBlink = 63u;      // a "Digital" piece blinking out

uint mixBits( uint h )
{
	h ^= h >> 16;
	h *= 0x7feb352du;
	h ^= h >> 15;
	h *= 0x846ca68bu;
	h ^= h >> 16;
	return h;
}

// Uniform in [0, 1), in steps of 2^-24, so the float is exact.
float roll( uint slot, uint stream, uint step )
{
	uint key = ( slot & 127u ) | ( ( stream & 63u ) << 7 ) | ( step << 13 );
	return float( mixBits( mixBits( key ) ) >> 8 ) * ( 1.0 / 16777216.0 );
}
