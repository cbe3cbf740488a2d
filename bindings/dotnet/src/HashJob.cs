// Background hashing of one file (XpUploadClient.StartHash).
using System;
using System.Threading.Tasks;

namespace Xpupload
{
    /// <summary>Background hashing of one file. <see cref="Progress"/> is raised on the
    /// library's hashing thread after each 512 KiB block; <see cref="Result"/> completes with
    /// the block state list, faults with <see cref="HashException"/> (a local file's failure:
    /// FileNotFoundException, UnauthorizedAccessException or IOException with the
    /// HashException inside), or is cancelled by
    /// <see cref="Cancel"/>.</summary>
    public sealed class HashJob
    {
        private readonly XpUploadClient client;
        private readonly TaskCompletionSource<byte[][]> result =
            new TaskCompletionSource<byte[][]>(TaskCreationOptions.RunContinuationsAsynchronously);

        internal HashJob(XpUploadClient client, string path)
        {
            this.client = client;
            Path = path;
        }

        /// <summary>The file's path.</summary>
        public string Path { get; private set; }

        /// <summary>The file's size, known once the job has finished.</summary>
        public long FileSize { get; private set; }

        /// <summary>(file size, offset where the block began), after each block.</summary>
        public event Action<long, long> Progress;

        /// <summary>The block state list: one 20-byte entry per block, the whole file's SHA-1 last.</summary>
        public Task<byte[][]> Result { get { return result.Task; } }

        /// <summary>Withdraws the job: it stops before its next block, and <see cref="Result"/>
        /// is cancelled.</summary>
        public void Cancel()
        {
            client.StopHash(this);
            result.TrySetCanceled();
        }

        internal void OnProgress(long fileSize, long offset)
        {
            var handler = Progress;
            if (handler == null) return;
            try { handler(fileSize, offset); }
            catch (Exception e) { client.ReportHandlerException(e); }
        }

        internal void OnFinished(byte[][] states, int code, long fileSize)
        {
            FileSize = fileSize;
            if (code == 0)
            {
                result.TrySetResult(states);
                return;
            }
            var error = new HashException((ErrorCode)code, ErrorCodes.HashingName((ErrorCode)code),
                                          Path);
            // Any code but the library's own is the file's error number (HostFile's).
            result.TrySetException(error.CodeName != null ? (Exception)error
                                                          : FileErrors.For(code, Path, null, error));
        }
    }
}
