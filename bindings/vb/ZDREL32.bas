Attribute VB_Name = "ZDREL32"
' zdrel32 for Visual Basic 6 and VBA: the functions of ZDREL32.dll
' as they are exported, and a thin layer over them that sizes the buffers and
' gives Booleans.
'
' Import this module into the project (File > Import File) and ship
' ZDREL32.dll beside the program or the document: the 32-bit module for VB6
' and 32-bit Office, the 64-bit one for 64-bit Office (VBA7 and PtrSafe).
' The functions are bound by name; to bind one by ordinal, write
' Alias "#N" after Lib "ZDREL32.dll" (2 UP_RegisterProduct, 3
' UP_SetSpecificString, 4 UP_GetSpecificString, 7 UP_UnRegisterProduct, 9
' UP_GetNewestString, 10 UP_GetNewestDate, 11 UP_GetNewestDouble, 12
' UP_GetSpecificDate, 13 UP_GetSpecificDouble, 14 UP_SetSpecificDate, 15
' UP_SetSpecificDouble, 16 UP_TimestampIsNewer; 1 is WEP).
'
' Visual Basic hands a String ByVal to the module as an ANSI copy, in the
' system's code page, and copies it back after the call: a text buffer is a
' String of its length made beforehand (String$(256, vbNullChar)), and
' vbNullString is a null pointer, which skips an optional product buffer.
' An optional timestamp is a pointer: VarPtr(timestamp), or 0 to skip it.
' Results are 1 for success (for a query: a value was found) and 0
' otherwise; a call that returns 0 has written none of its outputs.
'
' The declarations carry the library's unsigned numbers (timestamps, date
' components) in a Long, which reads those from 2^31 up (timestamps after
' 2038) as negative; the layer gives and takes them as Doubles, which hold
' every whole number from 0 to 4294967295 exactly. The layer refuses what
' the library cannot be handed, with False and without calling it: a String
' holding vbNullChar (the library would end it there and name another
' product or key), one with a character the ANSI code page lacks (Visual
' Basic would hand on "?" or a look-alike), and a number that is no whole
' number from 0 to 4294967295 (it would wrap). The declarations check nothing.
Option Explicit

' BEGIN GENERATED from src/interface/signatures.list by bindings/generate.py
#If VBA7 Then
    Public Declare PtrSafe Function WEP Lib "ZDREL32.dll" (ByVal exitCode As Long) As Long
    Public Declare PtrSafe Function UP_RegisterProduct Lib "ZDREL32.dll" (ByVal product As String) As Long
    Public Declare PtrSafe Function UP_SetSpecificString Lib "ZDREL32.dll" (ByVal product As String, ByVal key As String, ByVal value As String) As Long
    Public Declare PtrSafe Function UP_GetSpecificString Lib "ZDREL32.dll" (ByVal product As String, ByVal key As String, ByVal text As String, ByVal length As Long, ByVal timestamp As LongPtr) As Long
    Public Declare PtrSafe Function UP_UnRegisterProduct Lib "ZDREL32.dll" (ByVal product As String) As Long
    Public Declare PtrSafe Function UP_GetNewestString Lib "ZDREL32.dll" (ByVal key As String, ByVal text As String, ByVal length As Long, ByVal product As String, ByVal productLength As Long) As Long
    Public Declare PtrSafe Function UP_GetNewestDate Lib "ZDREL32.dll" (ByVal key As String, ByRef first As Long, ByRef second As Long, ByRef third As Long, ByVal product As String, ByVal productLength As Long) As Long
    Public Declare PtrSafe Function UP_GetNewestDouble Lib "ZDREL32.dll" (ByVal key As String, ByRef number As Double, ByVal product As String, ByVal productLength As Long) As Long
    Public Declare PtrSafe Function UP_GetSpecificDate Lib "ZDREL32.dll" (ByVal product As String, ByVal key As String, ByRef first As Long, ByRef second As Long, ByRef third As Long, ByVal timestamp As LongPtr) As Long
    Public Declare PtrSafe Function UP_GetSpecificDouble Lib "ZDREL32.dll" (ByVal product As String, ByVal key As String, ByRef number As Double, ByVal timestamp As LongPtr) As Long
    Public Declare PtrSafe Function UP_SetSpecificDate Lib "ZDREL32.dll" (ByVal product As String, ByVal key As String, ByVal first As Long, ByVal second As Long, ByVal third As Long) As Long
    Public Declare PtrSafe Function UP_SetSpecificDouble Lib "ZDREL32.dll" (ByVal product As String, ByVal key As String, ByVal number As Double) As Long
    Public Declare PtrSafe Function UP_TimestampIsNewer Lib "ZDREL32.dll" (ByVal a As Long, ByVal b As Long) As Long
#Else
    Public Declare Function WEP Lib "ZDREL32.dll" (ByVal exitCode As Long) As Long
    Public Declare Function UP_RegisterProduct Lib "ZDREL32.dll" (ByVal product As String) As Long
    Public Declare Function UP_SetSpecificString Lib "ZDREL32.dll" (ByVal product As String, ByVal key As String, ByVal value As String) As Long
    Public Declare Function UP_GetSpecificString Lib "ZDREL32.dll" (ByVal product As String, ByVal key As String, ByVal text As String, ByVal length As Long, ByVal timestamp As Long) As Long
    Public Declare Function UP_UnRegisterProduct Lib "ZDREL32.dll" (ByVal product As String) As Long
    Public Declare Function UP_GetNewestString Lib "ZDREL32.dll" (ByVal key As String, ByVal text As String, ByVal length As Long, ByVal product As String, ByVal productLength As Long) As Long
    Public Declare Function UP_GetNewestDate Lib "ZDREL32.dll" (ByVal key As String, ByRef first As Long, ByRef second As Long, ByRef third As Long, ByVal product As String, ByVal productLength As Long) As Long
    Public Declare Function UP_GetNewestDouble Lib "ZDREL32.dll" (ByVal key As String, ByRef number As Double, ByVal product As String, ByVal productLength As Long) As Long
    Public Declare Function UP_GetSpecificDate Lib "ZDREL32.dll" (ByVal product As String, ByVal key As String, ByRef first As Long, ByRef second As Long, ByRef third As Long, ByVal timestamp As Long) As Long
    Public Declare Function UP_GetSpecificDouble Lib "ZDREL32.dll" (ByVal product As String, ByVal key As String, ByRef number As Double, ByVal timestamp As Long) As Long
    Public Declare Function UP_SetSpecificDate Lib "ZDREL32.dll" (ByVal product As String, ByVal key As String, ByVal first As Long, ByVal second As Long, ByVal third As Long) As Long
    Public Declare Function UP_SetSpecificDouble Lib "ZDREL32.dll" (ByVal product As String, ByVal key As String, ByVal number As Double) As Long
    Public Declare Function UP_TimestampIsNewer Lib "ZDREL32.dll" (ByVal a As Long, ByVal b As Long) As Long
#End If
' END GENERATED

' A value the library stores is at most 240 bytes (its entry of 255 also
' holds "~~", a lead character and the time of writing; one written by hand
' may have 255), so the first buffer nearly always fits; a product name may
' be of any length. A text that fills even the largest buffer the call takes
' raises error 6 (Overflow): it is never returned cut.
Private Const FirstBufferSize As Long = 256
Private Const LargestBufferSize As Long = 2147483647
Private Const TwoToThe32 As Double = 4294967296#

Public Function RegisterProduct(ByVal product As String) As Boolean
    If Not CanCarry(product) Then Exit Function
    RegisterProduct = UP_RegisterProduct(product) = 1
End Function

Public Function UnRegisterProduct(ByVal product As String) As Boolean
    If Not CanCarry(product) Then Exit Function
    UnRegisterProduct = UP_UnRegisterProduct(product) = 1
End Function

Public Function SetSpecificString(ByVal product As String, ByVal key As String, ByVal value As String) As Boolean
    If Not (CanCarry(product) And CanCarry(key) And CanCarry(value)) Then Exit Function
    SetSpecificString = UP_SetSpecificString(product, key, value) = 1
End Function

Public Function SetSpecificDouble(ByVal product As String, ByVal key As String, ByVal number As Double) As Boolean
    If Not (CanCarry(product) And CanCarry(key)) Then Exit Function
    SetSpecificDouble = UP_SetSpecificDouble(product, key, number) = 1
End Function

' The components are whole numbers from 0 to 4294967295.
Public Function SetSpecificDate(ByVal product As String, ByVal key As String, _
                                ByVal first As Double, ByVal second As Double, ByVal third As Double) As Boolean
    If Not (CanCarry(product) And CanCarry(key)) Then Exit Function
    If Not (IsUnsigned32(first) And IsUnsigned32(second) And IsUnsigned32(third)) Then Exit Function
    SetSpecificDate = UP_SetSpecificDate(product, key, LongOf(first), LongOf(second), LongOf(third)) = 1
End Function

' False when the product is not enrolled or the entry is missing or empty.
Public Function GetSpecificString(ByVal product As String, ByVal key As String, _
                                  ByRef value As String, ByRef timestamp As Double) As Boolean
    Dim buffer As String, size As Long, stamp As Long
    If Not (CanCarry(product) And CanCarry(key)) Then Exit Function
    size = FirstBufferSize
    Do
        buffer = String$(size, vbNullChar)
        If UP_GetSpecificString(product, key, buffer, size, VarPtr(stamp)) = 0 Then Exit Function
        If Not IsFull(buffer) Then Exit Do
        size = Grown(size)
    Loop
    value = TextOf(buffer)
    timestamp = Unsigned(stamp)
    GetSpecificString = True
End Function

' A text that is not a number reads as 0 and True.
Public Function GetSpecificDouble(ByVal product As String, ByVal key As String, _
                                  ByRef number As Double, ByRef timestamp As Double) As Boolean
    Dim found As Double, stamp As Long
    If Not (CanCarry(product) And CanCarry(key)) Then Exit Function
    If UP_GetSpecificDouble(product, key, found, VarPtr(stamp)) = 0 Then Exit Function
    number = found
    timestamp = Unsigned(stamp)
    GetSpecificDouble = True
End Function

Public Function GetSpecificDate(ByVal product As String, ByVal key As String, ByRef first As Double, _
                                ByRef second As Double, ByRef third As Double, ByRef timestamp As Double) As Boolean
    Dim a As Long, b As Long, c As Long, stamp As Long
    If Not (CanCarry(product) And CanCarry(key)) Then Exit Function
    If UP_GetSpecificDate(product, key, a, b, c, VarPtr(stamp)) = 0 Then Exit Function
    first = Unsigned(a): second = Unsigned(b): third = Unsigned(c)
    timestamp = Unsigned(stamp)
    GetSpecificDate = True
End Function

' The newest value under key among enrolled products, and who stored it.
Public Function GetNewestString(ByVal key As String, ByRef value As String, ByRef product As String) As Boolean
    Dim buffer As String, productBuffer As String, size As Long, productSize As Long
    If Not CanCarry(key) Then Exit Function
    size = FirstBufferSize
    productSize = FirstBufferSize
    Do
        buffer = String$(size, vbNullChar)
        productBuffer = String$(productSize, vbNullChar)
        If UP_GetNewestString(key, buffer, size, productBuffer, productSize) = 0 Then Exit Function
        If Not (IsFull(buffer) Or IsFull(productBuffer)) Then Exit Do
        If IsFull(buffer) Then size = Grown(size)
        If IsFull(productBuffer) Then productSize = Grown(productSize)
    Loop
    value = TextOf(buffer)
    product = TextOf(productBuffer)
    GetNewestString = True
End Function

Public Function GetNewestDouble(ByVal key As String, ByRef number As Double, ByRef product As String) As Boolean
    Dim productBuffer As String, size As Long, found As Double
    If Not CanCarry(key) Then Exit Function
    size = FirstBufferSize
    Do
        productBuffer = String$(size, vbNullChar)
        If UP_GetNewestDouble(key, found, productBuffer, size) = 0 Then Exit Function
        If Not IsFull(productBuffer) Then Exit Do
        size = Grown(size)
    Loop
    number = found
    product = TextOf(productBuffer)
    GetNewestDouble = True
End Function

Public Function GetNewestDate(ByVal key As String, ByRef first As Double, ByRef second As Double, _
                              ByRef third As Double, ByRef product As String) As Boolean
    Dim productBuffer As String, size As Long, a As Long, b As Long, c As Long
    If Not CanCarry(key) Then Exit Function
    size = FirstBufferSize
    Do
        productBuffer = String$(size, vbNullChar)
        If UP_GetNewestDate(key, a, b, c, productBuffer, size) = 0 Then Exit Function
        If Not IsFull(productBuffer) Then Exit Do
        size = Grown(size)
    Loop
    first = Unsigned(a): second = Unsigned(b): third = Unsigned(c)
    product = TextOf(productBuffer)
    GetNewestDate = True
End Function

' False too for a timestamp that is no whole number from 0 to 4294967295.
Public Function TimestampIsNewer(ByVal a As Double, ByVal b As Double) As Boolean
    If Not (IsUnsigned32(a) And IsUnsigned32(b)) Then Exit Function
    TimestampIsNewer = UP_TimestampIsNewer(LongOf(a), LongOf(b)) = 1
End Function

' Whether the String reaches the library as itself: vbNullChar would end it
' there, and Visual Basic hands it on in the ANSI code page, as StrConv
' converts it, with "?" or a look-alike for a character the code page lacks.
' (vbNullString, the null pointer, is handed on: the library refuses it.)
Private Function CanCarry(ByVal text As String) As Boolean
    If InStr(text, vbNullChar) > 0 Then Exit Function
    CanCarry = StrConv(StrConv(text, vbFromUnicode), vbUnicode) = text
End Function

Private Function IsUnsigned32(ByVal number As Double) As Boolean
    If number < 0 Or number >= TwoToThe32 Then Exit Function
    IsUnsigned32 = number = Int(number)
End Function

' The 32 bits of a whole number from 0 to 4294967295, as a Long holds them.
Private Function LongOf(ByVal number As Double) As Long
    If number >= 2147483648# Then LongOf = CLng(number - TwoToThe32) Else LongOf = CLng(number)
End Function

' The 32 bits of a Long read as unsigned.
Private Function Unsigned(ByVal bits As Long) As Double
    If bits < 0 Then Unsigned = bits + TwoToThe32 Else Unsigned = bits
End Function

' The library copies at most length - 1 bytes: a full buffer may hold a cut text.
Private Function IsFull(ByVal buffer As String) As Boolean
    IsFull = Mid$(buffer, Len(buffer) - 1, 1) <> vbNullChar
End Function

' Twice the size, up to the largest length the call takes.
Private Function Grown(ByVal size As Long) As Long
    If size = LargestBufferSize Then
        Err.Raise 6, "ZDREL32", "The text is longer than the largest buffer the library can fill."
    End If
    If size > LargestBufferSize \ 2 Then Grown = LargestBufferSize Else Grown = size * 2
End Function

Private Function TextOf(ByVal buffer As String) As String
    TextOf = Left$(buffer, InStr(buffer & vbNullChar, vbNullChar) - 1)
End Function
