// NUL-terminated UTF-8 copies of strings, pinned for the length of one call that takes a
// struct of char pointers (xpupload_task_params, xpupload_report_params).
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace Xpupload
{
    internal sealed class PinnedUtf8 : IDisposable
    {
        private readonly List<GCHandle> handles = new List<GCHandle>();

        // The address of a pinned copy of s (null becomes ""), valid until Dispose.
        public IntPtr Pin(string s)
        {
            var h = GCHandle.Alloc(Utf8.Bytes(s), GCHandleType.Pinned);
            handles.Add(h);
            return h.AddrOfPinnedObject();
        }

        public void Dispose()
        {
            foreach (var h in handles) h.Free();
            handles.Clear();
        }
    }
}
