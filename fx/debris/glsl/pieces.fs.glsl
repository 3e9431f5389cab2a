#version 410 core
// One slot's bit, added into its bins: 24 slots per channel as distinct
// powers of two, which a 32-bit float sums exactly.
flat in vec4 slotBit;
out vec4 fragColor;

void main()
{
	fragColor = slotBit;
}
