// What a progress bar needs about one upload at one moment.
using System;

namespace Xpupload
{
    /// <summary>
    /// One progress report of an upload. <see cref="Uploaded"/> and <see cref="FileSize"/>
    /// drive a bar; <see cref="Rate"/> is the speed to show. The other speed figures are the
    /// library's own, passed on as it computes them.
    /// </summary>
    public sealed class UploadProgress
    {
        internal UploadProgress(long fileSize, long uploaded, long speed, long exSpeed,
                                long gainSpeed, int flowState, long rate, bool isFinal)
        {
            FileSize = fileSize;
            Uploaded = uploaded;
            Speed = speed;
            ExSpeed = exSpeed;
            GainSpeed = gainSpeed;
            FlowState = flowState;
            Rate = rate;
            IsFinal = isFinal;
        }

        /// <summary>The file's size in bytes.</summary>
        public long FileSize { get; private set; }

        /// <summary>Bytes the server holds or has in flight, never more than
        /// <see cref="FileSize"/>; equal to it in the final report.</summary>
        public long Uploaded { get; private set; }

        /// <summary>The library's speed figure in bytes per second. It is measured over the
        /// last twenty reports (about four seconds or more), and while the server's flow state
        /// is 0 it is capped: a measured speed above 150 % of the server's speed limit
        /// (204800 B/s when the server gave none) is replaced by a value near that limit, so
        /// on a fast link it stays near 200 KB/s whatever goes through. Show
        /// <see cref="Rate"/> instead.</summary>
        public long Speed { get; private set; }

        /// <summary>The service's extra speed in bytes per second (flow state 1), else 0.</summary>
        public long ExSpeed { get; private set; }

        /// <summary>What the host may show as speed gained, in bytes per second.</summary>
        public long GainSpeed { get; private set; }

        /// <summary>The server's flow state, 0 normal.</summary>
        public int FlowState { get; private set; }

        /// <summary>Bytes per second measured by this binding from the byte counts of the
        /// reports over the last few seconds (<see cref="RateMeter.WindowMs"/>); 0 until two
        /// reports are apart in time. The final report measures from the upload's start when
        /// no earlier report came.</summary>
        public long Rate { get; private set; }

        /// <summary>True for the one report the binding makes when the upload completes, at
        /// the full size, before the upload's completion is signalled.</summary>
        public bool IsFinal { get; private set; }
    }

    /// <summary>A progress report as an event argument (<see cref="Upload.Progress"/>).</summary>
    public sealed class UploadProgressEventArgs : EventArgs
    {
        internal UploadProgressEventArgs(UploadProgress progress) { Progress = progress; }

        /// <summary>The report.</summary>
        public UploadProgress Progress { get; private set; }

        /// <summary>The file's size in bytes.</summary>
        public long FileSize { get { return Progress.FileSize; } }

        /// <summary>Bytes uploaded so far, never more than <see cref="FileSize"/>.</summary>
        public long Uploaded { get { return Progress.Uploaded; } }

        /// <summary>The library's speed figure (see <see cref="UploadProgress.Speed"/>).</summary>
        public long Speed { get { return Progress.Speed; } }

        /// <summary>The service's extra speed (flow state 1).</summary>
        public long ExSpeed { get { return Progress.ExSpeed; } }

        /// <summary>What the host may show as speed gained.</summary>
        public long GainSpeed { get { return Progress.GainSpeed; } }

        /// <summary>The server's flow state, 0 normal.</summary>
        public int FlowState { get { return Progress.FlowState; } }
    }
}
