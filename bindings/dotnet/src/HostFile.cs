// One local file the library reads, over a .NET Stream. The library uses one file object from
// one thread at a time (different objects from different library threads at once).
using System;
using System.IO;
using System.Runtime.InteropServices;

namespace Xpupload
{
    internal sealed class HostFile
    {
        // What an open or a read reports when the stream fails without a code of its own (EIO).
        internal const int IoErrorCode = 5;

        private readonly string path;
        private readonly Func<string, Stream> opener;
        private Stream stream;
        private byte[] buffer = new byte[0];

        // The error number and the exception of this file's last failed open or read, for
        // get_file_error and the .NET exception of the upload or hashing that failed on it.
        internal int LastError { get; private set; }
        internal Exception LastException { get; private set; }

        // The same for the calling thread (HashFile fails on it; create_file has no handle).
        [ThreadStatic] internal static int ThreadLastError;
        [ThreadStatic] internal static Exception ThreadLastException;

        public HostFile(string path, Func<string, Stream> opener)
        {
            this.path = path;
            this.opener = opener;
        }

        public int Open()
        {
            if (stream != null) return 0;
            try
            {
                stream = opener(path);
                return stream == null ? Failed(IoErrorCode, null) : 0;
            }
            catch (Exception e)
            {
                return Failed(CodeOf(e), e);
            }
        }

        public void Close()
        {
            var s = stream;
            stream = null;
            if (s != null)
            {
                try { s.Dispose(); } catch (Exception) { }
            }
        }

        public long Size()
        {
            try { return stream == null ? 0 : stream.Length; }
            catch (Exception) { return 0; }
        }

        // Fills want bytes at destination from offset; returns the code and sets delivered.
        public int Read(IntPtr destination, int want, long offset, out int delivered)
        {
            delivered = 0;
            if (stream == null) return Failed(IoErrorCode, null);
            try
            {
                if (buffer.Length < want) buffer = new byte[want];
                stream.Seek(offset, SeekOrigin.Begin);
                while (delivered < want)
                {
                    int n = stream.Read(buffer, delivered, want - delivered);
                    if (n <= 0) break;
                    delivered += n;
                }
                Marshal.Copy(buffer, 0, destination, delivered);
                return 0;
            }
            catch (Exception e)
            {
                delivered = 0;
                return Failed(CodeOf(e), e);
            }
        }

        private int Failed(int code, Exception e)
        {
            LastError = ThreadLastError = code;
            LastException = ThreadLastException = e;
            return code;
        }

        // A nonzero code for a failed open or read: the OS error in the exception's HResult
        // when it carries one (Win32 facility or a plain errno), else EIO.
        private static int CodeOf(Exception e)
        {
            if (e is FileNotFoundException || e is DirectoryNotFoundException) return 2;  // ENOENT
            if (e is UnauthorizedAccessException) return 13;  // EACCES
            int h = e.HResult;
            if ((h & 0xFFFF0000) == unchecked((int)0x80070000)) return h & 0xFFFF;
            return h > 0 ? h : IoErrorCode;
        }
    }
}
