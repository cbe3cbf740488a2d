// UTF-8 strings across the C interface. Marshalled by hand: .NET Framework's default string
// marshalling uses the ANSI code page on Windows, and LPUTF8Str is missing on older runtimes.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Xpupload
{
    internal static class Utf8
    {
        // A NUL-terminated UTF-8 copy of s for a byte[] parameter (null becomes "").
        public static byte[] Bytes(string s)
        {
            if (s == null) s = "";
            var bytes = new byte[Encoding.UTF8.GetByteCount(s) + 1];
            Encoding.UTF8.GetBytes(s, 0, s.Length, bytes, 0);
            return bytes;
        }

        // The NUL-terminated UTF-8 text at p; "" for a null pointer.
        public static string Read(IntPtr p)
        {
            if (p == IntPtr.Zero) return "";
            int length = 0;
            while (Marshal.ReadByte(p, length) != 0) length++;
            return Read(p, length);
        }

        public static string Read(IntPtr p, int length)
        {
            if (p == IntPtr.Zero || length <= 0) return "";
            var bytes = new byte[length];
            Marshal.Copy(p, bytes, 0, length);
            return Encoding.UTF8.GetString(bytes);
        }
    }
}
