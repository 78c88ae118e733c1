/*
 * Checks WAV output from two sides: a short stereo stream is written to disk and read back through
 * JUCE's WAV reader, and headers are built alone for lengths on either side of the 32-bit size
 * limit, so no huge file is needed. Both tests open their bytes through readerFor.
 */
#include "korvane-render/Render.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace
{

std::unique_ptr<juce::AudioFormatReader> readerFor(const juce::MemoryBlock& bytes)
{
    juce::WavAudioFormat wav;
    // The reader takes over the memory stream, which holds its own copy of the bytes; if the data
    // can't be opened the stream is deleted and the result is null.
    return std::unique_ptr<juce::AudioFormatReader>(
        wav.createReaderFor(new juce::MemoryInputStream(bytes, true), true));
}

// A streamed file reads back through another reader with every sample's bits, odd values included.
TEST(WavFile, ReadsBackBitForBitThroughTheFrameworksReader)
{
    // Declared before the stream, so it is destroyed later and deletes the file only once the
    // writer is gone.
    const juce::TemporaryFile target(".wav");
    kvrender::WavStream wav(target.getFile(), 44100.0, 300);
    juce::String error;
    ASSERT_TRUE(wav.openedOk(error)) << error;
    const float odd[] = { -0.0f, std::numeric_limits<float>::denorm_min(), 1.5f, -1.0f,
                          std::numeric_limits<float>::quiet_NaN() };
    // The odd values land on samples 100 to 104, the start of the second block. The right channel
    // is -0.5 times the left, so swapped channels would show.
    const auto sample = [&odd](int channel, int i) {
        const float left = i >= 100 && i < 105 ? odd[i - 100] : std::sin(0.01f * static_cast<float>(i));
        return channel == 0 ? left : -0.5f * left;
    };
    juce::AudioBuffer<float> block(2, 100);
    for (int b = 0; b < 3; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 100; ++i)
                block.setSample(c, i, sample(c, b * 100 + i));
        ASSERT_TRUE(wav.write(block, 100, error)) << error;
    }
    ASSERT_TRUE(wav.finish(error)) << error;

    juce::MemoryBlock bytes;
    ASSERT_TRUE(target.getFile().loadFileAsData(bytes));
    // A 58-byte head, then 300 frames of two 4-byte floats: 58 + 2400 = 2458 bytes.
    EXPECT_EQ(bytes.getSize(), 58u + 300u * 8u);
    const auto reader = readerFor(bytes);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->sampleRate, 44100.0);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->bitsPerSample, 32u);
    EXPECT_TRUE(reader->usesFloatingPointData);
    EXPECT_EQ(reader->lengthInSamples, 300);
    juce::AudioBuffer<float> back(2, 300);
    ASSERT_TRUE(reader->read(&back, 0, 300, 0, true, true));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 300; ++i)
        {
            // Bits are compared because NaN does not equal itself, and -0.0 equals 0.0 under ==.
            const float want = sample(c, i);
            EXPECT_EQ(std::memcmp(&want, back.getReadPointer(c) + i, 4), 0) << "channel " << c << " sample " << i;
        }
}

// Past 4 GiB of samples the head is RF64 with the sizes in ds64, and a reader finds the length there.
TEST(WavFile, AHeadPastFourGibibytesIsRf64)
{
    // small is 4294967245 / 8 = 536870905 frames: 4294967240 bytes plus 50 of head make
    // 4294967290, which fits in 32 bits. One more frame makes 4294967298, past 4294967295.
    const juce::int64 small = (0xffffffffLL - 50) / 8, large = small + 1;
    const auto riff = kvrender::wavHeader(48000.0, small);
    EXPECT_EQ(riff.getSize(), 58u);
    EXPECT_EQ(std::memcmp(riff.getData(), "RIFF", 4), 0);

    const auto head = kvrender::wavHeader(192000.0, large);
    ASSERT_EQ(head.getSize(), 58u + 36u);
    const auto* bytes = static_cast<const char*>(head.getData());
    EXPECT_EQ(std::memcmp(bytes, "RF64", 4), 0);
    EXPECT_EQ(std::memcmp(bytes + 12, "ds64", 4), 0);
    // ds64 starts at byte 12; its 8-byte chunk head and the 8-byte RIFF size put the data size at
    // 28 and the frame count at 36.
    EXPECT_EQ(juce::ByteOrder::littleEndianInt64(bytes + 28), large * 8);
    EXPECT_EQ(juce::ByteOrder::littleEndianInt64(bytes + 36), large);
    const auto reader = readerFor(head);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->sampleRate, 192000.0);
    EXPECT_TRUE(reader->usesFloatingPointData);
    EXPECT_EQ(reader->lengthInSamples, large);
}

} // namespace
