// Bytes per second from (time, byte count) samples: the binding's own rate, independent of
// the library's capped speed figure. Times come from the caller, so a test hands in its own.
using System.Collections.Generic;

namespace Xpupload
{
    /// <summary>A sliding-window rate of a growing byte count. Not thread-safe: one upload's
    /// reports arrive on one library thread.</summary>
    public sealed class RateMeter
    {
        /// <summary>How far back, in milliseconds, the rate looks.</summary>
        public const long WindowMs = 3000;

        private readonly Queue<KeyValuePair<long, long>> samples =
            new Queue<KeyValuePair<long, long>>();
        private KeyValuePair<long, long> newest;

        /// <summary>Records that bytes were counted at timeMs and returns the rate in bytes
        /// per second over the window; 0 while all samples share one time.</summary>
        public long Add(long timeMs, long bytes)
        {
            newest = new KeyValuePair<long, long>(timeMs, bytes);
            samples.Enqueue(newest);
            // Keep one sample at or before the window's start, so the window is always full.
            while (samples.Count > 2 && PeekSecond(samples).Key <= timeMs - WindowMs)
                samples.Dequeue();
            return Rate();
        }

        /// <summary>The rate over the samples held, 0 with fewer than two distinct times.</summary>
        public long Rate()
        {
            if (samples.Count < 2) return 0;
            var oldest = samples.Peek();
            long dt = newest.Key - oldest.Key;
            return dt <= 0 ? 0 : (newest.Value - oldest.Value) * 1000 / dt;
        }

        /// <summary>Samples held (for tests).</summary>
        public int Count { get { return samples.Count; } }

        private static KeyValuePair<long, long> PeekSecond(Queue<KeyValuePair<long, long>> q)
        {
            using (var e = q.GetEnumerator())
            {
                e.MoveNext();
                e.MoveNext();
                return e.Current;
            }
        }
    }
}
